// The direct path on lavapipe (validation and synchronization checks on): 300
// instances of one two-triangle quad mesh, overlapping their neighbours at
// distinct depths, drawn by "VBuffer Raster Main Pass" into the visibility
// buffer. Every texel away from a triangle edge must name the node, mesh part
// and triangle a CPU ray cast finds nearest.
#include <gtest/gtest.h>
#include <tavik_collections/tracking_map.hpp>
#include <tavik_scene_runtime/draw_block_composer.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "tavik_camera/camera.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_visibility_buffer/toggles.hpp"
#include "tavik_visibility_buffer/vbuffer_layout.hpp"
#include "tavik_visibility_buffer/vbuffer_rendering_system.hpp"

namespace tavik_visibility_buffer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace raster_world = tavik_scene_runtime::raster_world;
namespace draw_block_composer = tavik_scene_runtime::draw_block_composer;

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;
constexpr std::uint32_t kColumns = 20;
constexpr std::uint32_t kRows = 15;
constexpr std::uint32_t kFirstPart = 7;  // the mesh's global part index
constexpr float kSpacing = 0.5F;
constexpr float kHalfSize = 0.4F;  // wider than half the spacing: neighbours overlap

// The database's "vbuffer" for every raster lookup: the passes of the stages
// this scene leaves empty still bind a pipeline per list, but draw nothing.
class VbufferForEveryStage final : public tavik_shader_database::ShaderPipelineSource {
 public:
  explicit VbufferForEveryStage(const tavik_shader_database::ShaderPipelineSource& real) : real_(real) {}
  std::shared_ptr<api::Pipeline> get_pipeline(std::string_view name) const override { return real_.get_pipeline(name); }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation(std::string_view,
                                                                      std::uint32_t index) const override {
    return real_.get_pipeline_with_raster_permutation("vbuffer", index);
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_features(
      std::string_view name, tavik_shader_database::ShaderFeatureFlags features) const override {
    return real_.get_pipeline_with_features(name, features);
  }
  std::shared_ptr<api::Pipeline> get_pipeline_with_raster_permutation_and_features(
      std::string_view, tavik_shader_database::ShaderFeatureFlags, std::uint32_t index) const override {
    return real_.get_pipeline_with_raster_permutation("vbuffer", index);
  }
  tavik_shader_database::ShaderFeatureFlags available_features(std::string_view) const override { return {}; }
  tavik_shader_database::ShaderFeatureFlags base_features(std::string_view) const override { return {}; }

 private:
  const tavik_shader_database::ShaderPipelineSource& real_;
};

class VbufferRasterGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // The quad in local x-y, facing the camera; triangles (0, 1, 2) and (0, 2, 3).
  static constexpr std::array<glm::vec3, 4> kCorners{glm::vec3{-1, -1, 0}, glm::vec3{1, -1, 0}, glm::vec3{1, 1, 0},
                                                     glm::vec3{-1, 1, 0}};
  static constexpr std::array<std::uint32_t, 6> kIndices{0, 1, 2, 0, 2, 3};

  void SetUp() override {
    GpuFrameTest::SetUp();
    const glm::vec3 eye{0.0F, 0.0F, -6.0F};
    matrices.world_to_view = glm::lookAtLH(eye, glm::vec3(0.0F), glm::vec3(0, 1, 0));
    matrices.view_to_world = glm::inverse(matrices.world_to_view);
    matrices.view_to_clip = tavik_camera::reversed_infinite_projection(60.0F, float(kWidth) / kHeight, 0.1F);
    matrices.clip_to_view = glm::inverse(matrices.view_to_clip);
    matrices.world_to_clip = matrices.view_to_clip * matrices.world_to_view;
    matrices.clip_to_world = glm::inverse(matrices.world_to_clip);
    matrices.position = glm::vec4(eye, 0.0F);
    for (std::uint32_t n = 0; n < kColumns * kRows; ++n) {
      const float x = (float(n % kColumns) - (kColumns - 1) / 2.0F) * kSpacing;
      const float y = (float(n / kColumns) - (kRows - 1) / 2.0F) * kSpacing;
      // Depths differ between every pair of neighbours, so no overlap is coplanar.
      const float z = 0.05F * float((n * 7) % 11);
      nodes.push_back(glm::translate(glm::mat4(1.0F), glm::vec3(x, y, z)) *
                      glm::scale(glm::mat4(1.0F), glm::vec3(kHalfSize)));
    }
  }

  // The nearest triangle along each texel's ray; none where any triangle's
  // edge passes within the margin (rasterization may go either way there).
  struct Expected {
    std::optional<VbufferTexel> texel;
    bool ambiguous = false;
  };
  std::vector<Expected> cast() const {
    std::vector<Expected> result;
    const glm::vec3 eye(matrices.position);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const glm::vec2 ndc{(float(x) + 0.5F) / kWidth * 2.0F - 1.0F, 1.0F - (float(y) + 0.5F) / kHeight * 2.0F};
        const glm::vec4 far = matrices.clip_to_world * glm::vec4(ndc, 1.0F, 1.0F);
        const glm::vec3 direction = glm::normalize(glm::vec3(far) / far.w - eye);
        Expected e;
        float nearest = INFINITY;
        for (std::uint32_t n = 0; n < nodes.size(); ++n) {
          for (std::uint32_t t = 0; t < 2; ++t) {
            const glm::vec3 p0(nodes[n] * glm::vec4(kCorners[kIndices[3 * t]], 1.0F));
            const glm::vec3 e1 = glm::vec3(nodes[n] * glm::vec4(kCorners[kIndices[3 * t + 1]], 1.0F)) - p0;
            const glm::vec3 e2 = glm::vec3(nodes[n] * glm::vec4(kCorners[kIndices[3 * t + 2]], 1.0F)) - p0;
            const glm::vec3 q = glm::cross(direction, e2);
            const float det = glm::dot(e1, q);
            const glm::vec3 s = eye - p0;
            const float u = glm::dot(s, q) / det;
            const float v = glm::dot(direction, glm::cross(s, e1)) / det;
            const float distance = glm::dot(e2, glm::cross(s, e1)) / det;
            const float edge = std::min({u, v, 1.0F - u - v});
            if (std::fabs(edge) < 0.03F) e.ambiguous = true;
            if (edge < 0.0F || distance <= 0.0F || distance >= nearest) continue;
            nearest = distance;
            e.texel = VbufferTexel{n, kFirstPart, t};
          }
        }
        result.push_back(e);
      }
    }
    return result;
  }

  std::vector<std::optional<VbufferTexel>> render() {
    const auto upload = [&](const char* name, api::BufferUsage usage, auto bytes) {
      return device().create_buffer_with_data(name, {.location = api::MemoryLocation::CpuToGpu, .usage = usage}, bytes);
    };
    std::vector<float> positions;
    for (const glm::vec3& c : kCorners) positions.insert(positions.end(), {c.x, c.y, c.z});
    auto mesh = std::make_shared<tavik_model_streamer::mesh::StreamedMesh>();
    mesh->num_mesh_parts_per_lod = {1};
    mesh->lod_part_offsets = {0};
    mesh->lodded_mesh_parts.resize(1);
    mesh->lodded_mesh_parts[0] = {.first_vertex = 0, .index_byte_offset = 0, .triangle_count = 2};
    mesh->buffers.index = upload("Quad indices", api::BufferUsage::IndexBuffer, std::as_bytes(std::span(kIndices)));
    mesh->buffers.positions = upload("Quad positions", api::BufferUsage::Storage, std::as_bytes(std::span(positions)));

    tavik_collections::TrackingSlotMap<int> meshes;
    const tavik_scene_runtime::world::SharedMesh key = meshes.insert(1);
    draw_block_composer::Composer composer;
    raster_world::RasterWorld raster;
    for (std::uint32_t n = 0; n < nodes.size(); ++n) {
      auto handle = composer.compose_draw_blocks(key, mesh, kFirstPart);
      EXPECT_TRUE(handle.has_value());
      raster.register_node(n, std::move(*handle), {raster_world::sort_key({RasterStage::Opaque, 0}, 0, n)});
    }
    raster.update_layout(composer);

    // The per-draw-instance records the raster world's kernel would fill.
    std::vector<std::uint32_t> records;
    for (const std::uint32_t n : raster.draw_instance_nodes()) {
      std::vector<std::uint32_t> record(47, 0);
      for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
          std::memcpy(&record[row * 4 + column], &nodes[n][column][row], 4);
        }
      }
      record[33] = n;
      record[34] = mesh->buffers.index->render_handle().raw();
      record[35] = mesh->buffers.positions->render_handle().raw();
      records.insert(records.end(), record.begin(), record.end());
    }

    rg::RenderGraph graph = new_graph();
    const auto buffer = [&](const char* name, std::span<const std::uint32_t> words) {
      return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, words);
    };
    const std::vector<std::uint32_t> zeros(16, 0);
    mesh_bindings::SceneBindings scene{0, std::nullopt, buffer("Material data", zeros), {}, std::nullopt};
    mesh_bindings::SceneBufferBindings transforms{buffer("World", zeros), buffer("Inverse transposes", zeros),
                                                  std::nullopt};
    mesh_bindings::RenderGraphMeshBindings mesh_slots{mesh_bindings::MeshSlots{
        buffer("Mesh parts", zeros), buffer("Part offsets", zeros), buffer("Selected LOD", zeros),
        buffer("MeshData pointers", zeros), buffer("Previous MeshData pointers", zeros), std::nullopt, std::nullopt,
        std::nullopt}};
    const std::optional<rg::RenderGraphBuffer> per_draw = buffer("Per Draw Instance Data Buffer", records);
    const std::optional<rg::RenderGraphBuffer> to_node =
        buffer("draw instance to node index buffer", raster.draw_instance_nodes());
    const RasterPassInputs inputs{&device(),   &scene, &transforms, &per_draw, &to_node, std::cref(mesh_slots),
                                  std::nullopt};
    const tavik_sky::SkyResources sky{std::nullopt, std::nullopt,         std::nullopt,
                                      std::nullopt, buffer("Sky", zeros), std::nullopt};
    const auto view = tavik_camera::Camera::gpu_constants(matrices).to_bytes();
    VbufferRenderingSystem system(graph.store());
    const VbufferForEveryStage pipelines(shaders());
    VbufferTargets targets = system.render(graph, pipelines, {&raster, static_cast<std::uint32_t>(nodes.size())},
                                           inputs, nullptr, sky, view, {kWidth, kHeight});
    const std::uint64_t number = graph.enqueue_readback({}, std::span(&targets.vbuffer, 1));
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    std::vector<std::optional<VbufferTexel>> texels;
    if (!contents) return texels;
    const std::span<const std::byte> bytes = contents->textures.at(0)->mapped_contents();
    const std::uint64_t pitch = api::TextureFormat::R16g16b16a16Uint.aligned_row_pitch(kWidth);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        VbufferChannels channels;
        std::memcpy(channels.data(), bytes.data() + y * pitch + x * 8, 8);
        texels.push_back(decode_texel(channels));
      }
    }
    return texels;
  }

  tavik_camera::CameraMatrices matrices;
  std::vector<glm::mat4> nodes;
};

TEST_F(VbufferRasterGpuTest, TheDirectPathNamesTheNodePartAndTriangleACpuRayCastFindsNearest) {
  const std::vector<Expected> expected = cast();
  const auto decided = std::count_if(expected.begin(), expected.end(), [](const Expected& e) { return !e.ambiguous; });
  const auto covered = std::count_if(expected.begin(), expected.end(), [](const Expected& e) { return e.texel; });
  ASSERT_GT(decided, static_cast<long>(expected.size() / 2));
  ASSERT_GT(covered, static_cast<long>(expected.size() / 2));
  const std::vector<std::optional<VbufferTexel>> texels = render();
  ASSERT_EQ(texels.size(), expected.size());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < texels.size(); ++i) {
    if (expected[i].ambiguous || texels[i] == expected[i].texel) continue;
    if (++wrong <= 5) {
      const auto text = [](const std::optional<VbufferTexel>& t) {
        return t ? std::to_string(t->node) + "/" + std::to_string(t->mesh_part) + "/" + std::to_string(t->triangle)
                 : std::string("none");
      };
      ADD_FAILURE() << "texel " << i % kWidth << "," << i / kWidth << ": " << text(texels[i]) << ", expected "
                    << text(expected[i].texel);
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// The node marking over an indices target: the flags start with every bit set
// (a stale frame), so only a clear followed by the marking gives exactly the
// bits of the nodes that cover texels; a node past the flags sets nothing.
TEST_F(VbufferRasterGpuTest, TheNodeFlagsHoldExactlyTheNodesThatCoverTexels) {
  const std::vector<std::uint32_t> visible{0, 5, 31, 32, 33, 70};
  constexpr std::uint32_t kFlagWords = 3;  // nodes 0 to 95
  constexpr std::uint32_t kSide = 64;
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R16g16b16a16Uint;
  desc.width = kSide;
  desc.height = kSide;
  desc.usage = api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE;
  const auto indices = texture_from_texels("Marked indices", desc, [&](std::uint32_t x, std::uint32_t y) {
    VbufferChannels channels{};
    const std::uint32_t cell = (y / 8) * 8 + x / 8;
    if (cell < visible.size()) channels = encode_texel({visible[cell], 3, cell});
    if (cell == visible.size()) channels = encode_texel({200, 0, 0});  // beyond the flags
    std::vector<std::uint8_t> bytes(8);
    std::memcpy(bytes.data(), channels.data(), 8);
    return bytes;
  });
  rg::RenderGraph graph = new_graph();
  const std::vector<std::uint32_t> stale(kFlagWords, 0xFFFFFFFF);
  const rg::RenderGraphBuffer flags = graph.create_buffer_from_data(
      "Node Visibility Flags", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, std::span(stale));
  VbufferRenderingSystem::mark_visible_nodes(graph, shaders(), graph.import_texture(indices), flags, kFlagWords);
  const std::uint64_t number = graph.enqueue_readback(std::span(&flags, 1), {});
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
  ASSERT_TRUE(contents.has_value());
  std::array<std::uint32_t, kFlagWords> words{};
  std::memcpy(words.data(), contents->buffers.at(0)->mapped_contents().data(), sizeof(words));
  std::array<std::uint32_t, kFlagWords> expected{};
  for (const std::uint32_t node : visible) expected[node / 32] |= 1u << (node % 32);
  EXPECT_EQ(words, expected);
}

}  // namespace
}  // namespace tavik_visibility_buffer
