// Both raster paths over a real world on lavapipe (validation and
// synchronization checks on) at 160x90: 200 overlapping quads of a one-part
// mesh and a two-part mesh (one triangle per part), every fifth node mirrored,
// their meshes' indices in the monolith. Everything either path reads comes
// from `World::render_graph_mesh_bindings`: the direct path the raster world's
// lists and per-draw-instance records, the GPU-driven path the culling tables
// the raster world builds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "tavik_camera/camera.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_scene_runtime/draw_block_composer.hpp"
#include "tavik_scene_runtime/mesh_database.hpp"
#include "tavik_scene_runtime/raster_world.hpp"
#include "tavik_scene_runtime/testing/recording_neighbours.hpp"
#include "tavik_scene_runtime/world.hpp"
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

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;
constexpr std::uint32_t kColumns = 20;
constexpr std::uint32_t kRows = 10;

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
    world_ = world::World::create({.device = device_ref, .shaders = &shaders(), .freelist_pipeline = nullptr},
                                  std::move(neighbours));
    ASSERT_NE(world_, nullptr);
    gpu_.device = device_ref;
    gpu_.queue = device().graphics_queue();
    gpu_.shaders = &shaders();

    const std::array<world::SharedMesh, 2> meshes{world_->mesh_composer().create_mesh({"quad", quad(1)}),
                                                  world_->mesh_composer().create_mesh({"split quad", quad(2)})};
    for (std::uint32_t n = 0; n < kColumns * kRows; ++n) {
      const float x = (float(n % kColumns) - (kColumns - 1) / 2.0F) * 0.5F;
      const float y = (float(n / kColumns) - (kRows - 1) / 2.0F) * 0.5F;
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
    matrices.view_to_clip = tavik_camera::reversed_infinite_projection(60.0F, float(kWidth) / kHeight, 0.1F);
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

  // One frame of `system` over the world's bindings: the raw visibility texels, row by row.
  std::vector<std::uint64_t> render(const VbufferRenderingSystem& system, bool indirect) {
    kIndirectRasterization.set(indirect);
    rg::RenderGraph graph = new_graph();
    auto bindings = world_->render_graph_mesh_bindings(graph, indirect);
    EXPECT_TRUE(bindings.has_value());
    if (!bindings) return {};
    EXPECT_EQ(bindings->indirect.has_value(), indirect);
    if (indirect && bindings->indirect) {
      EXPECT_EQ(bindings->indirect->mesh_part_count, kColumns * kRows);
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
    VbufferTargets targets = system.render(graph, shaders(), {raster_, world_->hierarchy().slot_count()}, inputs,
                                           nullptr, sky, view_, {kWidth, kHeight});
    const std::uint64_t number = graph.enqueue_readback({}, std::span(&targets.vbuffer, 1));
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    std::vector<std::uint64_t> texels;
    if (!contents) return texels;
    const std::span<const std::byte> bytes = contents->textures.at(0)->mapped_contents();
    const std::uint64_t pitch = api::TextureFormat::R16g16b16a16Uint.aligned_row_pitch(kWidth);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x)
        std::memcpy(&texels.emplace_back(), bytes.data() + y * pitch + x * 8, 8);
    }
    return texels;
  }

  world::testing::CallLog log_ = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<world::World> world_;
  raster_world::RasterWorld* raster_ = nullptr;
  world::WorldGpuContext gpu_;
  tavik_global_time::GlobalTime time_{std::nullopt, tavik_global_time::GlobalTimeTrackingFlags::NONE};
  world::WorldUpdateParams params_;
  std::array<std::byte, kViewConstantsBytes> view_{};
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
  ASSERT_EQ(direct.size(), std::size_t{kWidth} * kHeight);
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
  EXPECT_GT(nodes.size(), kColumns * kRows / 2);
  EXPECT_GE(parts.size(), 3u);
  std::size_t different = 0;
  for (std::size_t i = 0; i < direct.size(); ++i) {
    if (direct[i] != indirect[i] && ++different <= 5) {
      ADD_FAILURE() << "texel " << i % kWidth << "," << i / kWidth << ": " << std::hex << indirect[i] << ", direct "
                    << direct[i];
    }
  }
  EXPECT_EQ(different, 0u);
}

}  // namespace
}  // namespace tavik_visibility_buffer
