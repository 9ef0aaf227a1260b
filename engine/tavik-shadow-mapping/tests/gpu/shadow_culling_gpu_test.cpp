// The shadow culling on lavapipe (validation and synchronization checks on):
// 120 boxes spread far wider than the visible ground, some mirrored, some
// blended (no shadow), drawn through the world's indirect bindings. The
// cascades drawn from the culled buckets must equal, bit for bit, the same
// casters drawn unculled into the same cascades; and for four known views
// each bucket's draw count, commands and entries must be those a CPU test of
// the boxes against each view keeps.
#include "tavik_shadow_mapping/csm.hpp"
#include "tavik_shadow_mapping/culling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "tavik_render_backend_vulkan/testing/validation_reports.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_shadow_mapping {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace mesh_bindings = tavik_scene_runtime_api::mesh_bindings;

constexpr std::uint32_t kShadowCullingWidth = 160;
constexpr std::uint32_t kShadowCullingHeight = 90;
constexpr float kShadowCullingNear = 0.1F;
constexpr std::uint32_t kColumns = 12;
constexpr std::uint32_t kNodes = 120;
constexpr std::uint32_t kDrawSlots = 200;
constexpr std::uint32_t kMapSide = 128;

// Every fifth node is mirrored (raster category 1, slot 1), every seventh
// blended (stage 2, which casts no shadow); nodes n and n + 100 share a draw
// slot, so the largest bucket compacts over 64 slots (two scan groups).
bool mirrored(std::uint32_t n) { return n % 5 == 2; }
bool blended(std::uint32_t n) { return n % 7 == 3; }
std::uint32_t draw_slot(std::uint32_t n) { return n % 100 * 2; }
// With cut-outs, every third draw slot's material is cut out (stage 1), and
// every other one of those so transparent that nothing of it casts.
bool cut_out(std::uint32_t n) { return !blended(n) && n % 100 % 3 == 0; }
bool see_through(std::uint32_t n) { return cut_out(n) && n % 100 % 2 == 0; }
std::uint32_t record_of(std::uint32_t n, bool cutouts) {
  const std::uint32_t stage = blended(n) ? 2 : (cutouts && cut_out(n) ? 1 : 0);
  return (3 * stage + (mirrored(n) && !blended(n) ? 1 : 0)) << 24 | draw_slot(n);
}

template <class T>
std::vector<std::uint32_t> words_of(const std::vector<T>& values) {
  std::vector<std::uint32_t> words(values.size() * sizeof(T) / 4);
  std::memcpy(words.data(), values.data(), words.size() * 4);
  return words;
}

struct FrameBindings {
  mesh_bindings::SceneBindings scene;
  mesh_bindings::SceneBufferBindings transforms;
  mesh_bindings::RenderGraphMeshBindings mesh;
  mesh_bindings::IndirectRasterizationBindings indirect;
  std::optional<rg::RenderGraphBuffer> none;
  tavik_rasterization::RasterPassInputs inputs;
};

class ShadowCullingGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    for (std::uint32_t n = 0; n < kNodes; ++n) {
      // A grid 3 apart, from -16.5 to 16.5 by -13.5 to 13.5, lifted by node.
      const float x = (float(n % kColumns) - (kColumns - 1) / 2.0F) * 3.0F;
      const float z = (float(n / kColumns) - 4.5F) * 3.0F;
      nodes_.push_back(
          glm::translate(glm::mat4(1.0F), glm::vec3(x, 0.5F + 0.1F * float(n % 3), z)) *
          glm::scale(glm::mat4(1.0F), glm::vec3(mirrored(n) ? -0.6F : 0.6F, 0.6F + 0.05F * (n % 4), 0.6F)));
    }
    std::vector<float> positions;
    for (std::uint32_t c = 0; c < 8; ++c) {
      positions.insert(positions.end(), {c & 1 ? 1.0F : -1.0F, c & 2 ? 1.0F : -1.0F, c & 4 ? 1.0F : -1.0F});
    }
    // Twelve triangles, each face wound outwards.
    indices_ = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    const auto upload = [&](const char* name, api::BufferUsage usage, auto bytes) {
      return device().create_buffer_with_data(name, {.location = api::MemoryLocation::CpuToGpu, .usage = usage}, bytes);
    };
    index_buffer_ = upload("Box indices", api::BufferUsage::IndexBuffer, std::as_bytes(std::span(indices_)));
    position_buffer_ = upload("Box positions", api::BufferUsage::Storage, std::as_bytes(std::span(positions)));
    const glm::vec3 eye{0.0F, 9.0F, -14.0F};
    camera_matrices_.world_to_view = glm::lookAtLH(eye, glm::vec3(0.0F, 0.0F, 0.0F), glm::vec3(0, 1, 0));
    camera_matrices_.view_to_world = glm::inverse(camera_matrices_.world_to_view);
    camera_matrices_.view_to_clip = tavik_camera::reversed_infinite_projection(
        50.0F, float(kShadowCullingWidth) / kShadowCullingHeight, kShadowCullingNear);
    camera_matrices_.clip_to_view = glm::inverse(camera_matrices_.view_to_clip);
    camera_matrices_.world_to_clip = camera_matrices_.view_to_clip * camera_matrices_.world_to_view;
    camera_matrices_.clip_to_world = glm::inverse(camera_matrices_.world_to_clip);
    camera_matrices_.position = glm::vec4(eye, 0.0F);
    camera_.current = camera_matrices_;
    camera_.near_plane = kShadowCullingNear;
  }

  // Every validation error fails the test but the checker's reading of the
  // bindless arrays (validation_reports.hpp): the cut-out casters sample
  // material textures, so the checker takes every sampled image, the pass's
  // own shadow map among them, as read by their draws. A report's object
  // lines ("- IMAGE_VIEW ...") follow it.
  void TearDown() override {
    rg::gpu_testing::vk_support::wait_for_idle(*device().graphics_queue());
    store_.reset();
    bool left_out = false;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      if (record.target != tavik_render_backend_vulkan::kValidationLogTarget) continue;
      if (record.level != tavik_foundation::log::Level::Error) continue;
      if (record.message.starts_with("- ") && left_out) continue;
      left_out = tavik_render_backend_vulkan::test_support::reports_bindless_reading(record.message);
      if (!left_out) ADD_FAILURE() << tavik_foundation::testing::record_line(record);
    }
  }

  rg::RenderGraphBuffer words_buffer(rg::RenderGraph& graph, const char* name, const std::vector<std::uint32_t>& words,
                                     api::BufferUsage usage = api::BufferUsage::Storage) const {
    return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, usage,
                                         std::span<const std::uint32_t>(words));
  }

  // Diffuse-specular records (32 bytes) by global mesh part, 11 + draw slot:
  // no textures, white, opaque or with alpha 0.5 (below the 0.8 cutoff).
  static std::vector<std::uint32_t> materials() {
    std::vector<std::uint32_t> words(8 * (11 + kDrawSlots), 0);
    for (std::uint32_t n = 0; n < kNodes; ++n) {
      std::uint32_t* record = &words[8 * (11 + draw_slot(n))];
      record[0] = record[1] = record[2] = 0xFFFFFFFFu;
      record[3] = see_through(n) ? 0x80FFFFFFu : 0xFFFFFFFFu;
    }
    return words;
  }

  std::unique_ptr<FrameBindings> bind(rg::RenderGraph& graph, bool cutouts = false) const {
    const std::uint32_t positions = position_buffer_->render_handle().raw();
    const std::uint32_t indices = index_buffer_->render_handle().raw();
    std::vector<std::uint32_t> mesh_data;
    std::vector<float> boxes;
    std::vector<std::uint32_t> slots(4 * kDrawSlots, 0);
    std::vector<std::uint32_t> parts, nodes, counts;
    for (std::uint32_t n = 0; n < kNodes; ++n) {
      mesh_data.insert(mesh_data.end(), {indices, positions, 0, 0, 0, 0});
      boxes.insert(boxes.end(), {-1.0F, -1.0F, -1.0F, 1.0F, 1.0F, 1.0F});
      slots[4 * draw_slot(n) + 1] = 36;
      slots[4 * draw_slot(n) + 3] = 11 + draw_slot(n);
      parts.push_back(record_of(n, cutouts));
      nodes.push_back(n);
      counts.push_back(1);
    }
    const std::vector<std::uint32_t> zeros(16, 0);
    auto frame = std::unique_ptr<FrameBindings>(new FrameBindings{
        {0, std::nullopt, words_buffer(graph, "Material data", materials()), {}, std::nullopt},
        {words_buffer(graph, "World", words_of(nodes_)), words_buffer(graph, "Inverse transposes", zeros),
         std::nullopt},
        {mesh_bindings::MeshSlots{words_buffer(graph, "Mesh parts", zeros), words_buffer(graph, "Part offsets", zeros),
                                  words_buffer(graph, "Selected LOD", zeros),
                                  words_buffer(graph, "MeshData pointers", mesh_data),
                                  words_buffer(graph, "Previous MeshData pointers", mesh_data),
                                  words_buffer(graph, "Node AABBs", words_of(boxes)), std::nullopt, std::nullopt}},
        {graph.import_buffer(index_buffer_), words_buffer(graph, "Draw slots", slots),
         words_buffer(graph, "Draw parts", parts), words_buffer(graph, "Nodes with mesh", nodes),
         words_buffer(graph, "Node MeshPart Counts", counts), kDrawSlots, kNodes, kNodes},
        std::nullopt,
        {}});
    frame->inputs = {&device(),    &frame->scene,          &frame->transforms,        &frame->none,
                     &frame->none, std::cref(frame->mesh), std::cref(frame->indirect)};
    return frame;
  }

  // The visible depth: the ground plane y = 0 where the camera sees it, else nothing.
  std::shared_ptr<api::Texture> depth_texture() {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat);
    desc.width = kShadowCullingWidth;
    desc.height = kShadowCullingHeight;
    const glm::vec3 eye = camera_matrices_.position;
    return texture_from_texels("Shadow culling depth", desc, [&](std::uint32_t x, std::uint32_t y) {
      const glm::vec2 ndc{(float(x) + 0.5F) / kShadowCullingWidth * 2.0F - 1.0F,
                          1.0F - (float(y) + 0.5F) / kShadowCullingHeight * 2.0F};
      const glm::vec4 on_near = camera_matrices_.clip_to_world * glm::vec4(ndc, 1.0F, 1.0F);
      const glm::vec3 direction = glm::vec3(on_near) / on_near.w - eye;
      float depth = 0.0F;
      if (direction.y < 0.0F) {
        const glm::vec3 p = eye + direction * (-eye.y / direction.y);
        const glm::vec4 clip = camera_matrices_.world_to_clip * glm::vec4(p, 1.0F);
        depth = clip.z / clip.w;
      }
      std::vector<std::uint8_t> bytes(4);
      std::memcpy(bytes.data(), &depth, 4);
      return bytes;
    });
  }

  tavik_sky::SkyResources sky(rg::RenderGraph& graph) const {
    tavik_sky::SkyDiskConstants sun;
    const glm::vec3 towards = glm::normalize(glm::vec3(0.6F, 0.9F, 0.3F));
    sun.direction = {towards.x, towards.y, towards.z};
    return {std::nullopt,
            std::nullopt,
            std::nullopt,
            std::nullopt,
            graph.create_buffer_from_data("Sky Disk Constants", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                          std::span<const tavik_sky::SkyDiskConstants>(&sun, 1)),
            std::nullopt};
  }

  static std::vector<std::uint32_t> words(const std::shared_ptr<api::Buffer>& buffer) {
    const std::span<const std::byte> data = buffer->mapped_contents();
    std::vector<std::uint32_t> result(data.size() / 4);
    std::memcpy(result.data(), data.data(), result.size() * 4);
    return result;
  }
  static std::vector<std::uint32_t> texels(const std::shared_ptr<api::Buffer>& texture) {
    const std::span<const std::byte> data = texture->mapped_contents();
    const std::uint64_t pitch = api::TextureFormat::D32Float.aligned_row_pitch(kMapSide);
    std::vector<std::uint32_t> result(std::size_t{kMapSide} * kMapSide);
    for (std::uint32_t y = 0; y < kMapSide; ++y)
      std::memcpy(&result[y * kMapSide], data.data() + y * pitch, kMapSide * 4);
    return result;
  }

  // The boxes of the shadow-casting nodes that have a corner inside all six
  // planes of `world_to_clip` (shadow clip x, y in [-1, 1], depth in [0, 1]).
  std::set<std::uint32_t> nodes_in(const glm::mat4& world_to_clip) const {
    std::set<std::uint32_t> kept;
    for (std::uint32_t n = 0; n < kNodes; ++n) {
      unsigned outside = 63;
      for (std::uint32_t c = 0; c < 8; ++c) {
        const glm::vec4 p = world_to_clip * nodes_[n] *
                            glm::vec4(c & 1 ? 1.0F : -1.0F, c & 2 ? 1.0F : -1.0F, c & 4 ? 1.0F : -1.0F, 1.0F);
        outside &= (p.x < -p.w ? 1u : 0u) | (p.x > p.w ? 2u : 0u) | (p.y < -p.w ? 4u : 0u) | (p.y > p.w ? 8u : 0u) |
                   (p.z > p.w ? 16u : 0u) | (p.z < 0.0F ? 32u : 0u);
      }
      if (outside == 0 && !blended(n)) kept.insert(n);
    }
    return kept;
  }

  void expect_culled_equals_unculled(bool cutouts) {
    const auto depth = depth_texture();
    std::vector<std::uint32_t> cascade_words;
    std::array<std::vector<std::uint32_t>, kCascadeCount> culled;
    {
      rg::RenderGraph graph = new_graph();
      RasterShadows shadows(graph.store(), {kMapSide, kMapSide}, {kMapSide, kMapSide});
      shadows.cutout_material_model = 1;
      const std::unique_ptr<FrameBindings> frame = bind(graph, cutouts);
      const rg::RenderGraphTexture d = graph.import_texture(depth);
      const tavik_sky::SkyResources sky_resources = sky(graph);
      const DirectionalShadowInputs inputs{d, camera_, sky_resources, {-20.0F, 0.0F, -17.0F}, {20.0F, 2.0F, 17.0F}};
      const RasterShadowMaps maps =
          shadows.render_directional_light_shadows_indirect(graph, shaders(), frame->inputs, inputs, false);
      const std::uint64_t number =
          graph.enqueue_readback(std::span(&maps.cascade_data, 1), std::span(maps.cascade_maps));
      const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
      ASSERT_TRUE(contents.has_value());
      cascade_words = words(contents->buffers.at(0));
      for (std::uint32_t i = 0; i < kCascadeCount; ++i) culled[i] = texels(contents->textures.at(i));
    }
    ASSERT_GE(cascade_words.size(), 64u);

    rg::RenderGraph graph = new_graph();
    const std::unique_ptr<FrameBindings> frame = bind(graph);
    // One command per draw slot of the casters, their entries in slot order.
    std::map<std::uint32_t, std::vector<std::uint32_t>> by_slot;
    for (std::uint32_t n = 0; n < kNodes; ++n) {
      if (!blended(n) && !(cutouts && see_through(n))) by_slot[draw_slot(n)].push_back(n);
    }
    std::vector<std::uint32_t> commands;
    std::vector<std::uint32_t> entries;
    for (const auto& [slot, nodes] : by_slot) {
      commands.insert(commands.end(), {slot, 36, static_cast<std::uint32_t>(nodes.size()), 0, 0,
                                       static_cast<std::uint32_t>(entries.size() / 3)});
      for (const std::uint32_t n : nodes) entries.insert(entries.end(), {n, 11 + slot, n});
    }
    const rg::RenderGraphBuffer command_buffer =
        words_buffer(graph, "Unculled commands", commands, api::BufferUsage::IndirectArgs);
    const rg::RenderGraphBuffer entry_buffer = words_buffer(graph, "Unculled entries", entries);
    std::vector<rg::RenderGraphTexture> maps;
    for (std::uint32_t i = 0; i < kCascadeCount; ++i) {
      const std::vector<std::uint32_t> matrix(cascade_words.begin() + 16 * i, cascade_words.begin() + 16 * (i + 1));
      const rg::RenderGraphBuffer world_to_clip = words_buffer(graph, "Unculled world to clip", matrix);
      maps.push_back(graph.create_texture(
          "Unculled map",
          rg::TextureDesc::create(rg::TextureDimension::d2(kMapSide, kMapSide), api::TextureFormat::D32Float,
                                  api::TextureUsage::SAMPLED | api::TextureUsage::DEPTH)));
      rg::IndirectDrawEntry entry;
      entry.pipeline = shaders().get_pipeline_with_raster_permutation(kOpaqueShadowsPipeline, 1);
      entry.argument_buffer = command_buffer.handle.current();
      entry.max_draw_count = static_cast<std::uint32_t>(by_slot.size());
      entry.push_constants.assign(std::array<std::uint32_t, 1>{0});
      std::vector<rg::IndirectDrawEntry> draws;
      draws.push_back(std::move(entry));
      const std::array<const rg::RenderGraphBuffer*, 4> groups{&entry_buffer, nullptr, nullptr, nullptr};
      rg::PassBuilder pass =
          rg::PassBuilder(graph, "Unculled casters").read(world_to_clip).bind_expect(frame->inputs.mesh_bindings);
      pass = frame->scene.bind_to_pass(frame->transforms.bind_to_pass(std::move(pass)));
      std::move(pass)
          .read_optional_list<4>(std::span<const rg::RenderGraphBuffer* const>(groups))
          .into_render_pass()
          .depth_stencil(maps.back(), api::LoadOp::Clear, api::StoreOp::Store, 0, api::LoadOp::Discard,
                         api::StoreOp::Discard)
          .draw_indexed_indirect(rg::IndexFormat::U32, frame->indirect.monolith_index_buffer, 0, std::move(draws));
    }
    const std::uint64_t number = graph.enqueue_readback({}, std::span(maps));
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    ASSERT_TRUE(contents.has_value());
    for (std::uint32_t i = 0; i < kCascadeCount; ++i) {
      const std::vector<std::uint32_t> unculled = texels(contents->textures.at(i));
      std::size_t drawn = 0;
      std::size_t different = 0;
      for (std::size_t t = 0; t < unculled.size(); ++t) {
        drawn += unculled[t] != 0 ? 1 : 0;
        different += unculled[t] != culled[i][t] ? 1 : 0;
      }
      // Casters cover part of every map, so an empty or a cleared map cannot pass.
      EXPECT_GT(drawn, unculled.size() / 100) << "cascade " << i;
      EXPECT_LT(drawn, unculled.size()) << "cascade " << i;
      EXPECT_EQ(different, 0u) << "cascade " << i;
    }
  }

  std::vector<glm::mat4> nodes_;
  std::vector<std::uint32_t> indices_;
  std::shared_ptr<api::Buffer> index_buffer_;
  std::shared_ptr<api::Buffer> position_buffer_;
  tavik_camera::CameraMatrices camera_matrices_;
  tavik_camera::Camera camera_{tavik_camera::CameraController{}};
};

// Frame one: the cascades through the culling, read back with their data.
// Frame two: every caster that should cast drawn unculled with the first
// frame's matrices, through the opaque raster pipeline, into maps of the same
// size. With cut-outs, the see-through ones must cast nothing and the others
// exactly what their opaque draw casts.
TEST_F(ShadowCullingGpuTest, CulledCascadesEqualTheUnculledCastersBitForBit) {
  for (const bool cutouts : {false, true}) {
    SCOPED_TRACE(cutouts ? "with cut-outs" : "opaque");
    expect_culled_equals_unculled(cutouts);
  }
}

// Four views of the grid, each a quarter of it, plus one off to the side and
// one above the boxes looking up, through the culling alone: per bucket the
// draw count, the slots and instance counts of the commands, and the nodes of
// the per-draw entries equal what the CPU keeps of the same boxes.
TEST_F(ShadowCullingGpuTest, BucketCountsCommandsAndEntriesMatchACpuViewTest) {
  const auto ortho = [](glm::vec2 centre, float half, glm::vec3 towards_light) {
    const glm::mat4 view = glm::lookAtLH(glm::vec3(centre.x, 0.0F, centre.y) + towards_light * 20.0F,
                                         glm::vec3(centre.x, 0.0F, centre.y), glm::vec3(0, 0, 1));
    // x, y in [-1, 1] over the square, depth 1 nearest the light, 0 at 40 away.
    glm::mat4 clip(1.0F);
    clip[0][0] = 1.0F / half;
    clip[1][1] = 1.0F / half;
    clip[2][2] = -1.0F / 40.0F;
    clip[3][2] = 1.0F;
    return clip * view;
  };
  const glm::vec3 up = glm::normalize(glm::vec3(0.05F, 1.0F, 0.0F));
  const std::array<glm::mat4, 4> views{ortho({-9.0F, -7.0F}, 8.0F, up), ortho({9.0F, 7.0F}, 5.0F, up),
                                       ortho({60.0F, 0.0F}, 5.0F, up), ortho({0.0F, 0.0F}, 30.0F, -up)};
  rg::RenderGraph graph = new_graph();
  const std::unique_ptr<FrameBindings> frame = bind(graph);
  std::vector<float> view_words;
  for (const glm::mat4& m : views) {
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) view_words.push_back(m[c][r]);
    }
  }
  const rg::RenderGraphBuffer view_data = words_buffer(graph, "Views", words_of(view_words));
  const rg::RenderGraphBuffer mask = words_buffer(graph, "Mask", std::vector<std::uint32_t>(16, 0));
  const culling::ShadowStages stages{{culling::raster_culling::StageEntry{kOpaqueShadowsPipeline},
                                      culling::raster_culling::StageEntry{kOpaqueShadowsPipeline}},
                                     true};
  std::vector<culling::ShadowBucket> buckets =
      culling::prefix_sum_mesh_parts(graph, shaders(), frame->inputs, view_data, 4, {&mask, 3, 64.0F}, stages);
  ASSERT_EQ(buckets.size(), 16u);
  std::vector<rg::RenderGraphBuffer> reads;
  for (culling::ShadowBucket& bucket : buckets) {
    ASSERT_TRUE(bucket.buffers.has_value());
    reads.push_back(std::move(bucket.buffers->count));
    reads.push_back(std::move(bucket.buffers->indirect_draw_indexed));
    reads.push_back(std::move(bucket.buffers->per_draw_data_compacted));
  }
  const std::uint64_t number = graph.enqueue_readback(reads, {});
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
  ASSERT_TRUE(contents.has_value());

  std::size_t kept_total = 0;
  std::uint32_t longest = 0;
  for (std::uint32_t v = 0; v < 4; ++v) {
    const std::set<std::uint32_t> kept = nodes_in(views[v]);
    kept_total += kept.size();
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
      const std::uint32_t n = 4 * v + slot;
      // Stage 1 holds cut-out records, of which the scene has none.
      std::map<std::uint32_t, std::multiset<std::uint32_t>> expected;
      for (const std::uint32_t node : kept) {
        if (slot == (mirrored(node) ? 1u : 0u)) expected[draw_slot(node)].insert(node);
      }
      const std::vector<std::uint32_t> count = words(contents->buffers.at(3 * n));
      const std::vector<std::uint32_t> commands = words(contents->buffers.at(3 * n + 1));
      const std::vector<std::uint32_t> entries = words(contents->buffers.at(3 * n + 2));
      ASSERT_EQ(count.at(0), expected.size()) << "view " << v << " bucket " << slot;
      longest = std::max(longest, count[0]);
      std::map<std::uint32_t, std::multiset<std::uint32_t>> found;
      for (std::uint32_t k = 0; k < count[0]; ++k) {
        const std::uint32_t* c = &commands.at(6 * k);
        EXPECT_EQ(c[1], 36u);
        std::multiset<std::uint32_t>& nodes = found[c[0]];
        for (std::uint32_t i = 0; i < c[2]; ++i) {
          nodes.insert(entries.at(3 * (c[5] + i)));
          EXPECT_EQ(entries.at(3 * (c[5] + i) + 1), 11 + c[0]);
        }
      }
      EXPECT_EQ(found, expected) << "view " << v << " bucket " << slot;
    }
  }
  // The views keep some boxes and drop others: the two quarters, nothing off to the side.
  EXPECT_GT(kept_total, 10u);
  EXPECT_LT(kept_total, 2u * kNodes);
  EXPECT_TRUE(nodes_in(views[2]).empty());
  EXPECT_GT(longest, 64u) << "one bucket's scans span two groups";
}

}  // namespace
}  // namespace tavik_shadow_mapping
