// Both raster paths over a real world on lavapipe (validation and
// synchronization checks on) at 160x90: 200 overlapping quads of a one-part
// mesh and a two-part mesh (one triangle per part), every fifth node mirrored,
// their meshes' indices in the monolith. Everything either path reads comes
// from `World::render_graph_mesh_bindings`: the direct path the raster world's
// lists and per-draw-instance records, the GPU-driven path the culling tables
// the raster world builds. With the world's ray-tracing neighbours the
// traced primaries meet the same node, part, triangle and depth as the
// raster path, and the G-buffer built from either holds the same normals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "tavik_acceleration_structures/native.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_gbuffer/gbuffer.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_scene_runtime/draw_block_composer.hpp"
#include "tavik_scene_runtime/mesh_database.hpp"
#include "tavik_scene_runtime/raster_world.hpp"
#include "tavik_scene_runtime/testing/recording_neighbours.hpp"
#include "tavik_scene_runtime/world.hpp"
#include "tavik_scene_runtime/world_ray_tracing.hpp"
#include "tavik_visibility_buffer/toggles.hpp"
#include "tavik_visibility_buffer/vbuffer_layout.hpp"
#include "tavik_visibility_buffer/vbuffer_rendering_system.hpp"

namespace tavik_visibility_buffer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace world = tavik_scene_runtime::world;
namespace raster_world = tavik_scene_runtime::raster_world;
using tavik_model_streamer::mesh::StreamedMesh;

constexpr std::uint32_t kVbufferWorldWidth = 160;
constexpr std::uint32_t kVbufferWorldHeight = 90;
constexpr std::uint32_t kVbufferWorldColumns = 20;
constexpr std::uint32_t kVbufferWorldRows = 10;

class VbufferWorldGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    world::kMonolithIndexBuffer.set(true);
    // The world shares the fixture's device, which outlives it.
    const std::shared_ptr<api::Device> device_ref(std::shared_ptr<void>{}, &device());
    auto neighbours = world::testing::recording_neighbours(log_, device_ref);
    auto raster = std::make_unique<raster_world::RasterWorld>();
    raster_ = raster.get();
    neighbours.raster_world = std::move(raster);
    neighbours.draw_block_composer = std::make_unique<tavik_scene_runtime::draw_block_composer::Composer>();
    ray_tracing_ = device().capabilities().supports_inline_ray_tracing;
    if (ray_tracing_) {
      // The world's own ray tracing gives the top level the traced primaries run against.
      auto blases =
          std::make_unique<world::ComposedBlases>(device_ref, shaders().get_pipeline("patch_freelist_buffer"));
      neighbours.ray_traced_world = std::make_unique<world::ComposedRayTracedWorld>(*blases);
      neighbours.blas_composer = std::move(blases);
      builder_ = tavik_acceleration_structures::native::AccelerationStructureBuilderNativeDevice::create(device());
      params_.acceleration_structure_builder = builder_.get();
    }
    world_ = world::World::create({.device = device_ref, .shaders = &shaders(), .freelist_pipeline = nullptr},
                                  std::move(neighbours));
    ASSERT_NE(world_, nullptr);
    gpu_.device = device_ref;
    gpu_.queue = device().graphics_queue();
    gpu_.shaders = &shaders();

    const std::array<world::SharedMesh, 2> meshes{world_->mesh_composer().create_mesh({"quad", quad(1)}),
                                                  world_->mesh_composer().create_mesh({"split quad", quad(2)})};
    for (std::uint32_t n = 0; n < kVbufferWorldColumns * kVbufferWorldRows; ++n) {
      const float x = (float(n % kVbufferWorldColumns) - (kVbufferWorldColumns - 1) / 2.0F) * 0.5F;
      const float y = (float(n / kVbufferWorldColumns) - (kVbufferWorldRows - 1) / 2.0F) * 0.5F;
      // Neighbours lie at different depths, so no overlap is coplanar.
      const float z = 0.05F * float((n * 7) % 11);
      const float sx = n % 5 == 2 ? -0.4F : 0.4F;
      const glm::mat4 m =
          glm::translate(glm::mat4(1.0F), glm::vec3(x, y, z)) * glm::scale(glm::mat4(1.0F), glm::vec3(sx, 0.4F, 0.4F));
      tavik_scene_runtime::hierarchy::Mat4 transform{};
      std::memcpy(transform.data(), &m, sizeof(transform));
      world_->hierarchy().add_node({transform, meshes[n % 3 == 0 ? 1 : 0], std::nullopt});
    }
    // Meshes are composed in one update and their nodes reach the raster world in the next.
    for (int i = 0; i < 3; ++i) run_update();

    tavik_camera::CameraMatrices matrices;
    const glm::vec3 eye{0.0F, 0.0F, -6.0F};
    matrices.world_to_view = glm::lookAtLH(eye, glm::vec3(0.0F), glm::vec3(0, 1, 0));
    matrices.view_to_world = glm::inverse(matrices.world_to_view);
    matrices.view_to_clip =
        tavik_camera::reversed_infinite_projection(60.0F, float(kVbufferWorldWidth) / kVbufferWorldHeight, 0.1F);
    matrices.clip_to_view = glm::inverse(matrices.view_to_clip);
    matrices.world_to_clip = matrices.view_to_clip * matrices.world_to_view;
    matrices.clip_to_world = glm::inverse(matrices.world_to_clip);
    matrices.position = glm::vec4(eye, 0.0F);
    view_ = tavik_camera::Camera::gpu_constants(matrices).to_bytes();
  }

  void TearDown() override {
    world_.reset();
    world::kMonolithIndexBuffer.set(false);
    kIndirectRasterization.set(false);
    kRayTracePrimaries.set(false);
    GpuFrameTest::TearDown();
  }

  // The quad in local x-y as `parts` parts over its two triangles: (0, 1, 2)
  // and (0, 2, 3) in one part, the other way round in two, so each mesh's
  // indices differ from the other's wherever they sit in the monolith.
  std::shared_ptr<const StreamedMesh> quad(std::uint32_t parts) {
    static constexpr std::array<float, 12> kPositions{-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    static constexpr std::array<std::uint32_t, 6> kOnePart{0, 1, 2, 0, 2, 3};
    static constexpr std::array<std::uint32_t, 6> kTwoParts{0, 2, 3, 0, 1, 2};
    auto mesh = std::make_shared<StreamedMesh>();
    mesh->name = "quad";
    for (std::uint32_t p = 0; p < parts; ++p) {
      const std::uint32_t triangles = 2 / parts;
      mesh->mesh_part_buffer.push_back({{p, 3 * triangles * p, triangles}});
      mesh->lodded_mesh_parts.push_back({.first_vertex = 0, .index_byte_offset = 12 * p, .triangle_count = triangles});
    }
    mesh->num_mesh_parts_per_lod = {parts};
    mesh->lod_part_offsets = {0};
    mesh->lod_activation_screen_sizes = {0.5F};
    mesh->mesh_part_primitive_count.assign(parts, 2 / parts);
    mesh->bounding_box = {{-1, -1, 0}, {1, 1, 0}};
    const api::BufferCreateDesc desc{.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage};
    mesh->buffers.positions =
        device().create_buffer_with_data("Quad positions", desc, std::as_bytes(std::span(kPositions)));
    mesh->buffers.index = device().create_buffer_with_data(
        "Quad indices", {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::IndexBuffer},
        std::as_bytes(std::span(parts == 1 ? kOnePart : kTwoParts)));
    return mesh;
  }

  void run_update() {
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(world_->update(device().graphics_queue()->create_command_buffer(), gpu_, time_, params_, nullptr));
    device().graphics_queue()->submit(std::move(list), {})->wait();
  }

  // One frame of `system` over the world's bindings, row by row: the raw
  // visibility texels, the depth and the normals "Build GBuffers" decodes.
  struct Frame {
    std::vector<std::uint64_t> texels;
    std::vector<float> depth;
    std::vector<std::uint32_t> shading_normals;
    std::vector<std::uint32_t> geometric_normals;
  };
  std::vector<std::uint64_t> render(const VbufferRenderingSystem& system, bool indirect) {
    return render_frame(system, indirect, false).texels;
  }
  Frame render_frame(const VbufferRenderingSystem& system, bool indirect, bool traced) {
    kIndirectRasterization.set(indirect);
    kRayTracePrimaries.set(traced);
    rg::RenderGraph graph = new_graph();
    auto bindings = world_->render_graph_mesh_bindings(graph, indirect);
    EXPECT_TRUE(bindings.has_value());
    if (!bindings) return {};
    std::optional<rg::MutRenderGraphHandle> tlas;
    if (traced) {
      const auto top_level = world_->tlas({});
      EXPECT_NE(top_level, nullptr);
      if (!top_level) return {};
      tlas = graph.import_top_level(top_level);
    }
    EXPECT_EQ(bindings->indirect.has_value(), indirect);
    if (indirect && bindings->indirect) {
      EXPECT_EQ(bindings->indirect->mesh_part_count, kVbufferWorldColumns * kVbufferWorldRows);
      EXPECT_EQ(bindings->indirect->instance_count, raster_->draw_instance_count());
    }
    const RasterPassInputs inputs{&device(),
                                  &bindings->scene,
                                  &bindings->scene_buffers,
                                  &bindings->extra_buffer_a,
                                  &bindings->extra_buffer_b,
                                  std::cref(bindings->mesh_bindings),
                                  bindings->indirect ? std::optional(std::cref(*bindings->indirect)) : std::nullopt};
    const std::vector<std::uint32_t> zeros(16, 0);
    const tavik_sky::SkyResources sky{
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        graph.create_buffer_from_data("Sky", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                      std::span<const std::uint32_t>(zeros)),
        std::nullopt};
    VbufferTargets targets = system.render(
        graph, shaders(), {raster_, world_->hierarchy().slot_count()}, inputs, tlas ? &*tlas : nullptr, sky, view_,
        std::array<std::byte, kTraceConstantsBytes>{}, {kVbufferWorldWidth, kVbufferWorldHeight});
    std::optional<tavik_gbuffer::GBuffers> set;
    if (with_gbuffer_) {
      const auto history = graph.store().allocate_persistent_handles(1)[0];
      set = tavik_gbuffer::build_from_scene(history, device(), graph, shaders(), targets.vbuffer, *bindings, view_, 5);
    }
    std::vector<rg::RenderGraphTexture> read;
    read.push_back(std::move(targets.vbuffer));
    read.push_back(std::move(targets.depth));
    if (set) {
      read.push_back(std::move(set->shading_normal));
      read.push_back(std::move(set->geometric_normal));
    }
    const std::uint64_t number = graph.enqueue_readback({}, read);
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    Frame frame;
    if (!contents) return frame;
    const auto rows = [&](std::size_t k, api::TextureFormat format, std::uint32_t texel_bytes, auto& into) {
      const std::span<const std::byte> bytes = contents->textures.at(k)->mapped_contents();
      const std::uint64_t pitch = format.aligned_row_pitch(kVbufferWorldWidth);
      for (std::uint32_t y = 0; y < kVbufferWorldHeight; ++y) {
        for (std::uint32_t x = 0; x < kVbufferWorldWidth; ++x)
          std::memcpy(&into.emplace_back(), bytes.data() + y * pitch + x * texel_bytes, texel_bytes);
      }
    };
    rows(0, api::TextureFormat::R16g16b16a16Uint, 8, frame.texels);
    rows(1, api::TextureFormat::D32Float, 4, frame.depth);
    if (read.size() > 2) {
      rows(2, api::TextureFormat::R16g16Sfloat, 4, frame.shading_normals);
      rows(3, api::TextureFormat::R16g16Sfloat, 4, frame.geometric_normals);
    }
    return frame;
  }

  world::testing::CallLog log_ = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<world::World> world_;
  raster_world::RasterWorld* raster_ = nullptr;
  world::WorldGpuContext gpu_;
  tavik_global_time::GlobalTime time_{std::nullopt, tavik_global_time::GlobalTimeTrackingFlags::NONE};
  world::WorldUpdateParams params_;
  std::array<std::byte, kViewConstantsBytes> view_{};
  bool ray_tracing_ = false;
  bool with_gbuffer_ = false;  // decode the raster path's buffer too
  std::unique_ptr<tavik_acceleration_structures::AccelerationStructureBuilder> builder_;
};

TEST_F(VbufferWorldGpuTest, TheIndirectVisibilityBufferOfAWorldIsBitIdenticalToTheDirectOne) {
  const VbufferRenderingSystem direct_system(*store_);
  VbufferRenderingSystem indirect_system(*store_);
  // The world's tables for the opaque stages; the other stages' pipelines are
  // held to the direct path in the raster tests (whose checks leave out the
  // checker's reading of their bindless textures, which this fixture's do not).
  indirect_system.raster_stages() = {true, false, false, false, false, true};
  const std::vector<std::uint64_t> direct = render(direct_system, false);
  const std::vector<std::uint64_t> indirect = render(indirect_system, true);
  ASSERT_EQ(direct.size(), std::size_t{kVbufferWorldWidth} * kVbufferWorldHeight);
  ASSERT_EQ(indirect.size(), direct.size());
  // Most of the grid shows, with parts 0 and 1 of the split quad, so a blank
  // or partial draw cannot pass.
  std::set<std::uint32_t> nodes;
  std::set<std::uint32_t> parts;
  for (const std::uint64_t raw : direct) {
    VbufferChannels channels;
    std::memcpy(channels.data(), &raw, 8);
    if (const auto texel = decode_texel(channels)) {
      nodes.insert(texel->node);
      parts.insert(texel->mesh_part);
    }
  }
  EXPECT_GT(nodes.size(), kVbufferWorldColumns * kVbufferWorldRows / 2);
  EXPECT_GE(parts.size(), 3u);
  std::size_t different = 0;
  for (std::size_t i = 0; i < direct.size(); ++i) {
    if (direct[i] != indirect[i] && ++different <= 5) {
      ADD_FAILURE() << "texel " << i % kVbufferWorldWidth << "," << i / kVbufferWorldWidth << ": " << std::hex
                    << indirect[i] << ", direct " << direct[i];
    }
  }
  EXPECT_EQ(different, 0u);
}

// Sampled where the raster path's texel is the same over the 3x3 pixels
// around (inside a triangle, away from the edges that the two methods
// may decide differently): the same node, part and triangle, nearly the
// same depth, and the same decoded normals; where nothing is drawn
// around, the traced pixel is empty too.
TEST_F(VbufferWorldGpuTest, TracedPrimariesGiveTheRasterPathsTexelsDepthAndGBufferNormals) {
  if (!ray_tracing_) GTEST_SKIP() << "the device has no ray queries";
  const VbufferRenderingSystem raster_system(*store_);
  const VbufferRenderingSystem traced_system(*store_);
  with_gbuffer_ = true;
  const Frame raster = render_frame(raster_system, false, false);
  const Frame traced = render_frame(traced_system, false, true);
  ASSERT_EQ(raster.texels.size(), std::size_t{kVbufferWorldWidth} * kVbufferWorldHeight);
  ASSERT_EQ(traced.texels.size(), raster.texels.size());
  ASSERT_EQ(traced.geometric_normals.size(), raster.texels.size());
  ASSERT_EQ(raster.geometric_normals.size(), raster.texels.size());

  std::set<std::uint32_t> nodes;
  std::set<std::uint32_t> parts;
  std::set<std::uint32_t> triangles;
  std::size_t compared = 0, empty = 0, mismatches = 0;
  const auto report = [&](std::uint32_t x, std::uint32_t y, const std::string& what) {
    if (++mismatches <= 8) ADD_FAILURE() << "pixel " << x << "," << y << ": " << what;
  };
  for (std::uint32_t y = 1; y + 1 < kVbufferWorldHeight; y += 2) {
    for (std::uint32_t x = 1; x + 1 < kVbufferWorldWidth; x += 2) {
      const std::size_t i = std::size_t{y} * kVbufferWorldWidth + x;
      bool uniform = true;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx)
          uniform &= raster.texels[(y + dy) * kVbufferWorldWidth + (x + dx)] == raster.texels[i];
      }
      if (!uniform) continue;
      VbufferChannels channels;
      std::memcpy(channels.data(), &raster.texels[i], 8);
      const auto texel = decode_texel(channels);
      if (!texel) {
        ++empty;
        if (traced.texels[i] != 0 || traced.depth[i] != 0.0F) report(x, y, "traced where nothing is drawn");
        continue;
      }
      ++compared;
      nodes.insert(texel->node);
      parts.insert(texel->mesh_part);
      triangles.insert(texel->triangle);
      if (traced.texels[i] != raster.texels[i]) {
        std::memcpy(channels.data(), &traced.texels[i], 8);
        const auto got = decode_texel(channels);
        report(x, y,
               got ? fmt::format("traced node {} part {} triangle {}, raster {} {} {}", got->node, got->mesh_part,
                                 got->triangle, texel->node, texel->mesh_part, texel->triangle)
                   : std::string("traced nothing"));
        continue;
      }
      if (std::abs(traced.depth[i] - raster.depth[i]) > 1e-4F * raster.depth[i]) {
        report(x, y, fmt::format("depth {} against {}", traced.depth[i], raster.depth[i]));
      }
      if (traced.shading_normals[i] != raster.shading_normals[i] ||
          traced.geometric_normals[i] != raster.geometric_normals[i]) {
        report(x, y, "the decoded normals differ");
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // Most of the grid is sampled, with both parts of the split quad and both
  // triangles of the plain one, and the background around it.
  EXPECT_GT(compared, 400u);
  EXPECT_GT(nodes.size(), kVbufferWorldColumns * kVbufferWorldRows / 2);
  EXPECT_GE(parts.size(), 3u);
  EXPECT_EQ(triangles, (std::set<std::uint32_t>{0, 1}));
  EXPECT_GT(empty, 50u);
}

}  // namespace
}  // namespace tavik_visibility_buffer
