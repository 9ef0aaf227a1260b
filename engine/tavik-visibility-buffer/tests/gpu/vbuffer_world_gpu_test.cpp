// Both raster paths over a real world on lavapipe (validation and
// synchronization checks on) at 160x90: 200 overlapping quads of a one-part
// mesh and a two-part mesh (one triangle per part), every fifth node mirrored,
// their meshes' indices in the monolith. Everything either path reads comes
// from `World::render_graph_mesh_bindings`: the direct path the raster world's
// lists and per-draw-instance records, the GPU-driven path the culling tables
// the raster world builds. With the world's ray-tracing neighbours the
// traced primaries meet the same node, part, triangle and depth as the
// raster path, and the G-buffer built from either holds the same normals.
// Under meshlet rendering, a mesh cooked into two levels of cluster pages
// and drawn by the world's meshlet raster at its finest level covers the
// texels either raster path covers from its classical buffers, with the same
// triangles and depth; as a water mesh drawn apart, its clusters cover the
// classical water targets' texels in the meshlet water targets, and the water
// renderer shades them as it shades the classical water.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/packing.hpp>
#include <glm/matrix.hpp>

#include "tavik_acceleration_structures/native.hpp"
#include "tavik_asset_streamer/storage_queue.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_cluster_world/cluster_world.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_gbuffer/gbuffer.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_model_api/cluster_pages.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_render_graph/testing/triangle_scene.hpp"
#include "tavik_scene_runtime/draw_block_composer.hpp"
#include "tavik_scene_runtime/mesh_database.hpp"
#include "tavik_scene_runtime/raster_world.hpp"
#include "tavik_scene_runtime/testing/recording_neighbours.hpp"
#include "tavik_scene_runtime/world.hpp"
#include "tavik_scene_runtime/world_meshlet_raster.hpp"
#include "tavik_scene_runtime/world_ray_tracing.hpp"
#include "tavik_virtualized_geometry/cluster_packing.hpp"
#include "tavik_virtualized_geometry/render.hpp"
#include "tavik_visibility_buffer/toggles.hpp"
#include "tavik_visibility_buffer/vbuffer_layout.hpp"
#include "tavik_visibility_buffer/vbuffer_rendering_system.hpp"
#include "tavik_water_renderer/toggles.hpp"
#include "tavik_water_renderer/water_renderer.hpp"

namespace tavik_visibility_buffer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace world = tavik_scene_runtime::world;
namespace raster_world = tavik_scene_runtime::raster_world;
namespace mb = tavik_scene_runtime_api::mesh_bindings;
using tavik_model_streamer::mesh::StreamedMesh;

constexpr std::uint32_t kVbufferWorldWidth = 160;
constexpr std::uint32_t kVbufferWorldHeight = 90;
constexpr std::uint32_t kVbufferWorldColumns = 20;
constexpr std::uint32_t kVbufferWorldRows = 10;
constexpr float kVerticalFov = 60.0F;
constexpr float kNearPlane = 0.1F;
// Relative: the reversed depth of the sheet is near / distance, about 0.02,
// and lavapipe's mesh-shader and vertex-shader pipelines put the same
// triangles' depth up to two units in the last place apart.
constexpr float kDepthTolerance = 1e-6F;

class VbufferWorldGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    make_world(true);
    const std::array<world::SharedMesh, 2> meshes{world_->mesh_composer().create_mesh({"quad", quad(1)}),
                                                  world_->mesh_composer().create_mesh({"split quad", quad(2)})};
    for (std::uint32_t n = 0; n < kVbufferWorldColumns * kVbufferWorldRows; ++n) {
      const float x = (float(n % kVbufferWorldColumns) - (kVbufferWorldColumns - 1) / 2.0F) * 0.5F;
      const float y = (float(n / kVbufferWorldColumns) - (kVbufferWorldRows - 1) / 2.0F) * 0.5F;
      // Neighbours lie at different depths, so no overlap is coplanar.
      const float z = 0.05F * float((n * 7) % 11);
      const float sx = n % 5 == 2 ? -0.4F : 0.4F;
      add_node(
          glm::translate(glm::mat4(1.0F), glm::vec3(x, y, z)) * glm::scale(glm::mat4(1.0F), glm::vec3(sx, 0.4F, 0.4F)),
          meshes[n % 3 == 0 ? 1 : 0]);
    }
    // Meshes are composed in one update and their nodes reach the raster world in the next.
    for (int i = 0; i < 3; ++i) run_update();
    look_from({0.0F, 0.0F, -6.0F});
  }

  // The world over the fixture's device, with the raster world and, where
  // the device traces rays and `ray_tracing` asks, the world's ray tracing.
  void make_world(bool ray_tracing) {
    world::kMonolithIndexBuffer.set(true);
    // The world shares the fixture's device, which outlives it.
    const std::shared_ptr<api::Device> device_ref(std::shared_ptr<void>{}, &device());
    auto neighbours = world::testing::recording_neighbours(log_, device_ref);
    auto raster = std::make_unique<raster_world::RasterWorld>();
    raster_ = raster.get();
    neighbours.raster_world = std::move(raster);
    neighbours.draw_block_composer = std::make_unique<tavik_scene_runtime::draw_block_composer::Composer>();
    ray_tracing_ = ray_tracing && device().capabilities().supports_inline_ray_tracing;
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
  }

  world::NodeHandle add_node(const glm::mat4& m, const world::SharedMesh& mesh) {
    tavik_scene_runtime::hierarchy::Mat4 transform{};
    std::memcpy(transform.data(), &m, sizeof(transform));
    ++node_count_;
    return world_->hierarchy().add_node({transform, mesh, std::nullopt});
  }

  // The camera at `eye` looking at the origin through a 60 degree reversed
  // infinite projection: the view block and the view-projection it holds.
  void look_from(const glm::vec3& eye) {
    tavik_camera::CameraMatrices matrices;
    matrices.world_to_view = glm::lookAtLH(eye, glm::vec3(0.0F), glm::vec3(0, 1, 0));
    matrices.view_to_world = glm::inverse(matrices.world_to_view);
    matrices.view_to_clip = tavik_camera::reversed_infinite_projection(
        kVerticalFov, float(kVbufferWorldWidth) / kVbufferWorldHeight, kNearPlane);
    matrices.clip_to_view = glm::inverse(matrices.view_to_clip);
    matrices.world_to_clip = matrices.view_to_clip * matrices.world_to_view;
    matrices.clip_to_world = glm::inverse(matrices.world_to_clip);
    matrices.position = glm::vec4(eye, 0.0F);
    view_ = tavik_camera::Camera::gpu_constants(matrices).to_bytes();
    std::memcpy(view_projection_.data(), &matrices.world_to_clip, sizeof(view_projection_));
    eye_ = {eye.x, eye.y, eye.z};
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
    // The water targets, when the frame drew water apart.
    std::vector<std::uint64_t> water_texels;
    std::vector<float> water_depth;
    // What a water step made of them, four bytes a texel each.
    std::vector<std::vector<std::uint32_t>> water_outputs;
  };
  // Runs over a frame's water targets in the frame's graph, given the world's
  // bindings, the frame's depth and, for the cluster path's targets, the
  // cluster bindings; the textures it returns are read back into `water_outputs`.
  using WaterStep = std::function<std::vector<rg::RenderGraphTexture>(
      rg::RenderGraph&, const mb::WorldRenderGraphBindings&, const rg::RenderGraphTexture& visibility,
      const rg::RenderGraphTexture& depth, const rg::RenderGraphTexture& frame_depth,
      const tavik_water_renderer::ClusterWater* clusters)>;
  // Read-back texture `k` of `format` row by row into `into`, `texel_bytes` a texel.
  template <typename T>
  static void read_rows(const rg::ReadbackContents& contents, std::size_t k, api::TextureFormat format,
                        std::uint32_t texel_bytes, std::vector<T>& into) {
    const std::span<const std::byte> bytes = contents.textures.at(k)->mapped_contents();
    const std::uint64_t pitch = format.aligned_row_pitch(kVbufferWorldWidth);
    for (std::uint32_t y = 0; y < kVbufferWorldHeight; ++y) {
      for (std::uint32_t x = 0; x < kVbufferWorldWidth; ++x)
        std::memcpy(&into.emplace_back(), bytes.data() + y * pitch + x * texel_bytes, texel_bytes);
    }
  }
  std::vector<std::uint64_t> render(const VbufferRenderingSystem& system, bool indirect) {
    return render_frame(system, indirect, false).texels;
  }
  Frame render_frame(const VbufferRenderingSystem& system, bool indirect, bool traced,
                     const WaterStep* water_step = nullptr) {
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
      EXPECT_EQ(bindings->indirect->mesh_part_count, node_count_);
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
    const std::size_t water_at = read.size();
    std::vector<rg::RenderGraphTexture> water_outputs;
    if (targets.water_vbuffer && targets.water_depth) {
      if (water_step != nullptr) {
        water_outputs = (*water_step)(graph, *bindings, *targets.water_vbuffer, *targets.water_depth, read[1], nullptr);
      }
      read.push_back(std::move(*targets.water_vbuffer));
      read.push_back(std::move(*targets.water_depth));
    }
    const std::size_t outputs_at = read.size();
    std::ranges::move(water_outputs, std::back_inserter(read));
    const std::uint64_t number = graph.enqueue_readback({}, read);
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    Frame frame;
    if (!contents) return frame;
    const auto rows = [&](std::size_t k, api::TextureFormat format, std::uint32_t texel_bytes, auto& into) {
      read_rows(*contents, k, format, texel_bytes, into);
    };
    rows(0, api::TextureFormat::R16g16b16a16Uint, 8, frame.texels);
    rows(1, api::TextureFormat::D32Float, 4, frame.depth);
    if (water_at > 2) {
      rows(2, api::TextureFormat::R16g16Sfloat, 4, frame.shading_normals);
      rows(3, api::TextureFormat::R16g16Sfloat, 4, frame.geometric_normals);
    }
    if (outputs_at > water_at) {
      rows(water_at, api::TextureFormat::R16g16b16a16Uint, 8, frame.water_texels);
      rows(water_at + 1, api::TextureFormat::D32Float, 4, frame.water_depth);
    }
    for (std::size_t k = outputs_at; k < read.size(); ++k) {
      rows(k, read[k].desc.format, 4, frame.water_outputs.emplace_back());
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
  std::array<float, 16> view_projection_{};  // column-major, as the view block's world-to-clip
  std::array<float, 3> eye_{};
  std::uint32_t node_count_ = 0;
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

// A curved sheet over local x, y in [-1, 1] of 8 x 8 cells, cooked into two
// levels of cluster pages by the cooker's packer: the finest level (group 0, page 0) is
// four clusters of a quadrant's 4 x 4 cells, 32 triangles each, under one
// coarse cluster (the root group 1, page 1) of 2 x 2 cells through every
// fourth vertex. The classical buffers hold the finest triangles quadrant
// after quadrant, in the clusters' order and with the same corners, so
// cluster q's triangle t is the mesh's triangle 32 q + t.
struct CookedSheet {
  static constexpr std::uint32_t kCells = 8;
  static constexpr std::uint32_t kClusterTriangles = 32;
  static constexpr std::uint32_t kFinestClusters = 4;
  // The coarse cluster's error, in the mesh's units: seen from a few units
  // away it is many pixels, so the cut always wants the finest level.
  static constexpr float kCoarseError = 0.25F;

  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 3>> normals;  // the surface's, unit
  std::vector<std::array<float, 2>> tex_coords;
  std::vector<std::uint32_t> indices;
  tavik_archive::Bytes object;

  CookedSheet() {
    constexpr std::uint32_t kRow = kCells + 1;
    for (std::uint32_t y = 0; y < kRow; ++y) {
      for (std::uint32_t x = 0; x < kRow; ++x) {
        const float px = -1.0F + 2.0F * float(x) / kCells, py = -1.0F + 2.0F * float(y) / kCells;
        positions.push_back({px, py, 0.3F * px * py + 0.2F * px * px});
        const glm::vec3 n = glm::normalize(glm::vec3(-(0.3F * py + 0.4F * px), -0.3F * px, 1.0F));
        normals.push_back({n.x, n.y, n.z});
        tex_coords.push_back({0.0F, 0.0F});
      }
    }
    // The cells of `step` vertices from (x0, y0), `count` a side, as the
    // quad's two counter-clockwise triangles each.
    const auto cells = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t count, std::uint32_t step) {
      std::vector<std::uint32_t> triangles;
      for (std::uint32_t y = y0; y < y0 + count * step; y += step) {
        for (std::uint32_t x = x0; x < x0 + count * step; x += step) {
          const std::uint32_t a = y * kRow + x, b = a + step, c = b + step * kRow, d = a + step * kRow;
          triangles.insert(triangles.end(), {a, b, c, a, c, d});
        }
      }
      return triangles;
    };
    std::vector<std::uint32_t> vertex_indices;
    std::vector<std::uint8_t> corners;
    std::vector<tavik_virtualized_geometry::ClusterSource> fine;
    for (std::uint32_t q = 0; q < kFinestClusters; ++q) {
      const std::vector<std::uint32_t> triangles = cells(q % 2 * kCells / 2, q / 2 * kCells / 2, kCells / 2, 1);
      indices.insert(indices.end(), triangles.begin(), triangles.end());
      fine.push_back(cluster(triangles, vertex_indices, corners, 0.0F, kCoarseError, 0));
    }
    const auto fine_pages =
        tavik_virtualized_geometry::pack_clusters({positions, vertex_indices, corners, fine, normals, tex_coords});
    vertex_indices.clear();
    corners.clear();
    std::vector<tavik_virtualized_geometry::ClusterSource> coarse{
        cluster(cells(0, 0, 2, kCells / 2), vertex_indices, corners, kCoarseError, 0.0F, 1)};
    coarse.back().finer_group = 0;
    const auto coarse_pages =
        tavik_virtualized_geometry::pack_clusters({positions, vertex_indices, corners, coarse, normals, tex_coords});
    EXPECT_TRUE(fine_pages.has_value() && coarse_pages.has_value());
    if (!fine_pages || !coarse_pages) return;
    EXPECT_EQ(fine_pages->page_count, 1u);
    std::vector<std::uint32_t> descs = fine_pages->descs;
    descs.insert(descs.end(), coarse_pages->descs.begin(), coarse_pages->descs.end());
    descs[kFinestClusters * 16] = 1;  // the coarse cluster's page
    tavik_archive::Bytes pages(2 * tavik_model_api::kClusterPageBytes, 0);
    std::memcpy(pages.data(), fine_pages->pages.data(), tavik_model_api::kClusterPageBytes);
    std::memcpy(pages.data() + tavik_model_api::kClusterPageBytes, coarse_pages->pages.data(),
                tavik_model_api::kClusterPageBytes);
    const tavik_archive::Bytes records((kFinestClusters + 1) * tavik_model_api::kClusterPageRecordSize, 0);
    const std::vector<std::uint32_t> child_offsets{0, kFinestClusters, kFinestClusters + 1};
    const std::vector<std::uint32_t> children{0, 1, 2, 3, 4};
    object = tavik_model_api::write_cluster_pages({.records = records,
                                                   .child_offsets = child_offsets,
                                                   .children = children,
                                                   .descs = descs,
                                                   .pages = pages,
                                                   .skin = {},
                                                   .page_count = 2,
                                                   .cluster_count = kFinestClusters + 1,
                                                   .root_group = 1,
                                                   .level_count = 2});
  }

  // The cluster of `triangles` (mesh vertex indices), its vertices appended
  // to `vertex_indices` and its local corners to `corners`, its sphere round
  // its vertices' box.
  tavik_virtualized_geometry::ClusterSource cluster(const std::vector<std::uint32_t>& triangles,
                                                    std::vector<std::uint32_t>& vertex_indices,
                                                    std::vector<std::uint8_t>& corners, float error, float parent_error,
                                                    std::uint32_t level) const {
    tavik_virtualized_geometry::ClusterSource source{.first_vertex = static_cast<std::uint32_t>(vertex_indices.size()),
                                                     .first_triangle_byte = static_cast<std::uint32_t>(corners.size()),
                                                     .triangle_count = static_cast<std::uint32_t>(triangles.size() / 3),
                                                     .error = error,
                                                     .parent_error = parent_error,
                                                     .level = level};
    std::map<std::uint32_t, std::uint8_t> local;
    glm::vec3 low(std::numeric_limits<float>::max()), high(-std::numeric_limits<float>::max());
    for (const std::uint32_t v : triangles) {
      const auto [at, added] = local.emplace(v, static_cast<std::uint8_t>(local.size()));
      if (added) {
        vertex_indices.push_back(v);
        const glm::vec3 p(positions[v][0], positions[v][1], positions[v][2]);
        low = glm::min(low, p);
        high = glm::max(high, p);
      }
      corners.push_back(at->second);
    }
    source.vertex_count = static_cast<std::uint32_t>(local.size());
    const glm::vec3 centre = 0.5F * (low + high);
    source.sphere = {centre.x, centre.y, centre.z, 0.5F * glm::length(high - low)};
    return source;
  }
};

// The same world under meshlet rendering, with the meshlet raster world a
// world made for streaming has (its cluster pages streamed here from a
// content store in memory) and one node of the cooked sheet, whose mesh has its classical buffers too: the
// classical raster draws it from them, the meshlet raster from its clusters.
class VbufferMeshletWorldGpuTest : public VbufferWorldGpuTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    world::kClusterPath.set(true);
    pool_budget_ = tavik_cluster_world::kMeshletClusterPoolBudget.get();
    tavik_cluster_world::kMeshletClusterPoolBudget.set(std::size_t{32} * tavik_model_api::kClusterPageBytes);
    make_world(false);
    auto queue = tavik_asset_streamer::StorageQueue::create(
        device(), content_, {"cluster pages", tavik_model_api::kClusterPageBytes, 64, 2});
    ASSERT_TRUE(queue.has_value()) << queue.error();
    auto meshlets = std::make_unique<world::ClusterMeshletRasterWorld>(device(), world_->mesh_composer(), *queue, 1);
    meshlets_ = meshlets.get();
    world_->neighbours().meshlet_raster_world = std::move(meshlets);
    // Turned a little, stretched and moved off the axis, so every matrix element takes part.
    node_ =
        add_node(glm::translate(glm::mat4(1.0F), glm::vec3(0.3F, -0.2F, 0.5F)) *
                     glm::rotate(glm::mat4(1.0F), glm::radians(20.0F), glm::normalize(glm::vec3(0.3F, 1.0F, 0.0F))) *
                     glm::scale(glm::mat4(1.0F), glm::vec3(1.6F, 1.3F, 1.0F)),
                 world_->mesh_composer().create_mesh({"sheet", sheet()}));
    for (int i = 0; i < 3; ++i) run_update();
    look_from({0.0F, 0.0F, -4.0F});
  }
  void TearDown() override {
    tavik_render_backend_vulkan::test_support::wait_for_idle(*device().graphics_queue());
    world_.reset();
    world::kClusterPath.set(false);
    tavik_cluster_world::kMeshletClusterPoolBudget.set(pool_budget_);
    VbufferWorldGpuTest::TearDown();
  }

  std::shared_ptr<const StreamedMesh> sheet() {
    auto mesh = std::make_shared<StreamedMesh>();
    mesh->name = "sheet";
    if (water_) mesh->mesh_type = tavik_model_streamer::mesh::MeshType::Water;
    const auto triangles = static_cast<std::uint32_t>(cooked_.indices.size() / 3);
    mesh->mesh_part_buffer.push_back({{0, 0, triangles}});
    mesh->lodded_mesh_parts.push_back({.first_vertex = 0, .index_byte_offset = 0, .triangle_count = triangles});
    mesh->num_mesh_parts_per_lod = {1};
    mesh->lod_part_offsets = {0};
    mesh->lod_activation_screen_sizes = {0.5F};
    mesh->mesh_part_primitive_count = {triangles};
    mesh->bounding_box = {{-1, -1, -0.3F}, {1, 1, 0.5F}};
    mesh->buffers.positions = device().create_buffer_with_data(
        "Sheet positions", {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage},
        std::as_bytes(std::span(cooked_.positions)));
    mesh->buffers.index = device().create_buffer_with_data(
        "Sheet indices", {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::IndexBuffer},
        std::as_bytes(std::span(cooked_.indices)));
    // Three 10-bit signed normalised components from bit 0 up, as the mesh buffers store them.
    std::vector<std::uint32_t> packed;
    for (const auto& n : cooked_.normals) {
      std::uint32_t word = 0;
      for (int c = 0; c < 3; ++c) word |= (std::uint32_t(std::lround(n[c] * 511.0F)) & 0x3FF) << (10 * c);
      packed.push_back(word);
    }
    mesh->buffers.normals = device().create_buffer_with_data(
        "Sheet normals", {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage},
        std::as_bytes(std::span(packed)));
    mesh->cluster_metadata.emplace();
    mesh->cluster_metadata->word_0 = CookedSheet::kFinestClusters + 1;
    const auto cid = content_->put(
        tavik_content_addressable_storage::Plain{{}, tavik_content_addressable_storage::ObjectData{cooked_.object}});
    EXPECT_TRUE(cid.has_value());
    if (cid) mesh->cluster_pages = *cid;
    mesh->cluster_page_layout = tavik_model_api::read_cluster_pages(cooked_.object);
    EXPECT_TRUE(mesh->cluster_page_layout->has_value());
    return mesh;
  }

  // One meshlet frame as the program draws it: the streaming update flushes
  // the cluster world, then the frame's graph selects, culls and draws the
  // world's meshlet inputs through the view block's view-projection, into
  // the meshlet targets' own depth. Its texels hold the stored cluster
  // (global cluster + 1) in channels 0 and 1, the triangle in the top byte of 3.
  // With `water`, water is drawn apart, into the meshlet water targets.
  // A water step runs over the water targets with the frame's cluster bindings.
  Frame meshlet_frame(bool water = false, const WaterStep* water_step = nullptr) {
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    meshlets_->update_streamed_clusters(device(), *command_buffer);
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    device().graphics_queue()->submit(std::move(list), {})->wait();

    rg::RenderGraph graph = new_graph();
    const std::uint32_t zero = 0;
    // The water step binds the world's buffers, which import its transforms:
    // the cluster passes then read a copy of them, as the program's frame does.
    std::optional<mb::WorldRenderGraphBindings> bindings;
    std::optional<rg::RenderGraphBuffer> transforms;
    if (water_step != nullptr) {
      bindings = world_->render_graph_mesh_bindings(graph, false);
      EXPECT_TRUE(bindings.has_value());
      if (!bindings) return {};
      const rg::RenderGraphBuffer& world = bindings->scene_buffers.world;
      transforms = graph.create_buffer("meshlet node transforms", world.size_in_bytes(),
                                       {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
      rg::PassBuilder(graph, "meshlet node transforms copy").copy_buffer_to_buffer(world, *transforms);
    } else {
      transforms = graph.import_buffer(world_->transform_buffers()->world);
    }
    auto inputs = world_->meshlet_frame_inputs(
        graph, std::move(*transforms),
        graph.create_buffer_from_data("meshlet mesh buffer (unused)", api::MemoryLocation::GpuOnly,
                                      api::BufferUsage::Storage, std::span<const std::uint32_t>(&zero, 1)));
    // None until the cluster world has placed the mesh.
    if (!inputs) return {};
    const float projection_scale = kVbufferWorldHeight / (2.0F * std::tan(glm::radians(kVerticalFov) * 0.5F));
    inputs->view = {.view_projection = view_projection_,
                    .projection_scale = projection_scale,
                    .near_distance = kNearPlane,
                    .lod_error_scale = 1.0F};
    inputs->culling = {view_projection_, tavik_virtualized_geometry::Frustum::from_matrix(view_projection_), eye_,
                       projection_scale};
    inputs->extent = {kVbufferWorldWidth, kVbufferWorldHeight};
    inputs->water = water;
    const std::uint32_t slice_shift = inputs->slice_shift;
    tavik_virtualized_geometry::SingleCullOutput output =
        tavik_virtualized_geometry::render_single_phase(std::move(*inputs), shaders(), graph);
    std::vector<rg::RenderGraphTexture> read;
    read.push_back(std::move(output.targets.vbuffer));
    read.push_back(std::move(output.targets.depth));
    std::vector<rg::RenderGraphTexture> water_outputs;
    if (output.water_vbuffer && output.water_depth) {
      if (water_step != nullptr) {
        const tavik_virtualized_geometry::ClusterBindings& clusters = output.cluster_bindings;
        const tavik_water_renderer::ClusterWater cluster_water{
            .bind_to_pass = [&clusters](rg::PassBuilder pass) { return clusters.bind_to_pass(std::move(pass)); },
            .slice_shift = slice_shift};
        water_outputs =
            (*water_step)(graph, *bindings, *output.water_vbuffer, *output.water_depth, read[1], &cluster_water);
      }
      read.push_back(std::move(*output.water_vbuffer));
      read.push_back(std::move(*output.water_depth));
    }
    const std::size_t outputs_at = read.size();
    std::ranges::move(water_outputs, std::back_inserter(read));
    const std::uint64_t number = graph.enqueue_readback({}, read);
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    Frame frame;
    if (!contents) return frame;
    read_rows(*contents, 0, api::TextureFormat::R16g16b16a16Uint, 8, frame.texels);
    read_rows(*contents, 1, api::TextureFormat::D32Float, 4, frame.depth);
    if (outputs_at > 2) {
      read_rows(*contents, 2, api::TextureFormat::R16g16b16a16Uint, 8, frame.water_texels);
      read_rows(*contents, 3, api::TextureFormat::D32Float, 4, frame.water_depth);
    }
    for (std::size_t k = outputs_at; k < read.size(); ++k) {
      read_rows(*contents, k, read[k].desc.format, 4, frame.water_outputs.emplace_back());
    }
    return frame;
  }
  static std::uint32_t stored_cluster(std::uint64_t texel) { return static_cast<std::uint32_t>(texel & 0xFFFFFFFF); }
  static std::uint32_t meshlet_triangle(std::uint64_t texel) { return static_cast<std::uint32_t>(texel >> 56); }

  // A meshlet frame once the cut has streamed the finest page in and draws
  // exactly the finest clusters (into the water targets with `water`), and
  // the stored index of the first of them; 0 when the cut never settled.
  std::pair<Frame, std::uint32_t> settled_meshlet_frame(bool water) {
    const auto instance = meshlets_->instance_of(node_);
    EXPECT_TRUE(instance.has_value());
    if (!instance) return {};
    std::set<std::uint32_t> finest;
    Frame meshlet;
    std::set<std::uint32_t> drawn;
    for (int i = 0; i < 200 && (drawn.empty() || drawn != finest); ++i) {
      meshlet = meshlet_frame(water);
      const std::uint32_t first = meshlets_->raster().instance_descs().get(*instance).first_cluster;
      finest.clear();
      for (std::uint32_t c = 0; c < CookedSheet::kFinestClusters; ++c) finest.insert(first + c + 1);
      drawn.clear();
      for (const std::uint64_t texel : water ? meshlet.water_texels : meshlet.texels) {
        if (stored_cluster(texel) != 0) drawn.insert(stored_cluster(texel));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(drawn, finest) << "the cut never settled on the finest clusters";
    if (drawn != finest) return {};
    return {std::move(meshlet), *finest.begin()};
  }

  // The meshlet texels cover exactly the classical ones, each with the same
  // node and mesh triangle (cluster q's triangle t is the mesh's 32 q + t),
  // and the depths agree everywhere; the sheet fills a good part of the view.
  void expect_same_triangles(const std::vector<std::uint64_t>& classical_texels,
                             const std::vector<float>& classical_depth, const std::vector<std::uint64_t>& texels,
                             const std::vector<float>& depth, std::uint32_t first_cluster) const {
    ASSERT_EQ(classical_texels.size(), texels.size());
    ASSERT_EQ(classical_depth.size(), depth.size());
    std::size_t covered = 0, coverage_mismatches = 0, triangle_mismatches = 0, depth_mismatches = 0;
    float max_depth_difference = 0.0F;
    for (std::size_t i = 0; i < classical_texels.size(); ++i) {
      VbufferChannels channels;
      std::memcpy(channels.data(), &classical_texels[i], 8);
      const auto texel = decode_texel(channels);
      const std::uint32_t stored = stored_cluster(texels[i]);
      const std::string at = fmt::format("texel {},{}", i % kVbufferWorldWidth, i / kVbufferWorldWidth);
      const float difference = std::abs(classical_depth[i] - depth[i]);
      max_depth_difference = std::max(max_depth_difference, difference);
      if (difference > kDepthTolerance * classical_depth[i] && ++depth_mismatches <= 5) {
        ADD_FAILURE() << at << ": depth " << depth[i] << ", classical " << classical_depth[i];
      }
      if (texel.has_value() != (stored != 0)) {
        if (++coverage_mismatches <= 5) ADD_FAILURE() << at << (texel ? " classical only" : " meshlet only");
        continue;
      }
      if (!texel) continue;
      ++covered;
      const std::uint32_t triangle =
          (stored - first_cluster) * CookedSheet::kClusterTriangles + meshlet_triangle(texels[i]);
      if ((texel->node != node_.index || texel->triangle != triangle) && ++triangle_mismatches <= 5) {
        ADD_FAILURE() << at << ": mesh triangle " << triangle << ", classical node " << texel->node << " triangle "
                      << texel->triangle;
      }
    }
    EXPECT_EQ(coverage_mismatches, 0u);
    EXPECT_EQ(triangle_mismatches, 0u);
    EXPECT_EQ(depth_mismatches, 0u) << "largest difference " << max_depth_difference;
    EXPECT_GT(covered, std::size_t{kVbufferWorldWidth} * kVbufferWorldHeight / 8);
  }

  CookedSheet cooked_;
  std::shared_ptr<tavik_content_addressable_storage::ContentStore> content_ =
      std::make_shared<tavik_content_addressable_storage::KvContentStore>(
          std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>());
  world::ClusterMeshletRasterWorld* meshlets_ = nullptr;
  world::NodeHandle node_{};
  std::size_t pool_budget_ = 0;
  bool water_ = false;  // the sheet is a water mesh
};

// Once the cut has streamed the finest page in and draws only the finest
// clusters, the meshlet raster covers exactly the texels each classical path
// covers, with the same triangle of the mesh in each, and writes the same
// depth there (the two rasterize the same triangles through the same
// transforms); where neither draws, both depths stay cleared.
TEST_F(VbufferMeshletWorldGpuTest, TheFinestClustersCoverTheClassicalRastersTexelsWithTheSameTrianglesAndDepth) {
  const auto [meshlet, first_cluster] = settled_meshlet_frame(false);
  ASSERT_NE(first_cluster, 0u);
  const tavik_cluster_world::ClusterWorld& clusters = meshlets_->cluster_world();
  const std::uint32_t first_page = clusters.mesh_pages_resident(0).second;
  for (std::uint32_t page = 0; page < 2; ++page) {
    EXPECT_TRUE(clusters.pool().lookup(first_page + page).has_value()) << "page " << page << " is resident";
  }
  for (const bool indirect : {false, true}) {
    SCOPED_TRACE(indirect ? "the GPU-driven path" : "the direct path");
    VbufferRenderingSystem system(*store_);
    system.raster_stages() = {true, false, false, false, false, true};
    const Frame classical = render_frame(system, indirect, false);
    expect_same_triangles(classical.texels, classical.depth, meshlet.texels, meshlet.depth, first_cluster);
  }
}

// The sheet as water, drawn apart: the cluster path draws its finest clusters
// into the meshlet water targets and leaves the main targets empty, covering
// the texels the classical raster's water pass covers in its own water
// targets, with the same triangles and depth. A classical raster told that
// the clusters draw the water makes no water targets and draws no water with
// the opaque stages either.
class VbufferMeshletWaterGpuTest : public VbufferMeshletWorldGpuTest {
 protected:
  VbufferMeshletWaterGpuTest() { water_ = true; }
  void SetUp() override {
    separate_water_ = kSeparateWaterTargets.get();
    kSeparateWaterTargets.set(true);
    VbufferMeshletWorldGpuTest::SetUp();
  }
  void TearDown() override {
    kSeparateWaterTargets.set(separate_water_);
    tavik_water_renderer::kTraceScene.set(true);
    VbufferMeshletWorldGpuTest::TearDown();
  }

  // The water renderer over a frame's water targets, every reflection the
  // sky's (a grey cube): its shaded output and its geometric and shading
  // normals, in that order. The scene seen through the water is black.
  std::vector<rg::RenderGraphTexture> shade_water(rg::RenderGraph& graph, const mb::WorldRenderGraphBindings& bindings,
                                                  const rg::RenderGraphTexture& visibility,
                                                  const rg::RenderGraphTexture& depth,
                                                  const rg::RenderGraphTexture& frame_depth,
                                                  const tavik_water_renderer::ClusterWater* clusters) {
    if (!tlas_.tlas) {
      // Nothing the reflections meet: they trace the scene off.
      const std::vector<rg::gpu_testing::Triangle> far{
          {glm::vec3(-1.0F, -1.0F, 50.0F), glm::vec3(1.0F, -1.0F, 50.0F), glm::vec3(0.0F, 1.0F, 50.0F)}};
      tlas_ = rg::gpu_testing::build_triangle_tlas(device(), far, "water sky");
      api::TextureCreateDesc cube;
      cube.texture_type = api::TextureType::TypeCube;
      cube.format = api::TextureFormat::R8g8b8a8Unorm;
      cube.usage = api::TextureUsage::SAMPLED;
      std::vector<std::byte> faces(cube.size_in_bytes(), std::byte{0});
      const std::uint64_t face_stride = (cube.mip_level_size_in_bytes(0) + 511) / 512 * 512;
      for (std::uint64_t face = 0; face < 6; ++face) std::memset(&faces[face * face_stride], 0x80, 4);
      cubemap_ = device().create_texture_with_data("Sky cubemap", cube, faces);
    }
    const std::array<float, 10> disk{};
    const tavik_sky::SkyResources sky{
        .cubemap = graph.import_texture(cubemap_),
        .transmittance_lut = std::nullopt,
        .sky_view_lut = std::nullopt,
        .aerial_perspective_lut = std::nullopt,
        .sky_disk_constants = graph.create_buffer_from_data("Sky disk constants", api::MemoryLocation::GpuOnly,
                                                            api::BufferUsage::Storage, std::span<const float>(disk)),
        .atmosphere_constants = std::nullopt};
    const rg::MutRenderGraphHandle tlas = graph.import_top_level(tlas_.tlas);
    const rg::RenderGraphTexture scene =
        graph.create_texture("Compositing target: Part 1",
                             rg::TextureDesc::create(rg::TextureDimension::d2(kVbufferWorldWidth, kVbufferWorldHeight),
                                                     api::TextureFormat::R11g11b10Ufloat,
                                                     api::TextureUsage::SAMPLED | api::TextureUsage::RENDER_TARGET));
    rg::PassBuilder(graph, "scene colour clear").clear_texture(scene);
    tavik_water_renderer::WaterRenderInputs inputs;
    inputs.camera_constants = view_;
    inputs.sky = &sky;
    inputs.tlas = &tlas;
    inputs.mesh_bindings = &bindings.mesh_bindings;
    inputs.scene_transforms = &bindings.scene_buffers;
    inputs.water_visibility = &visibility;
    if (clusters != nullptr) inputs.clusters = *clusters;
    inputs.water_depth = &depth;
    inputs.previous_visibility = &frame_depth;
    inputs.scene_color = &scene;
    tavik_water_renderer::WaterRenderer renderer;
    std::optional<tavik_water_renderer::WaterRenderOutputs> outputs =
        renderer.render(device(), graph, shaders(), inputs);
    EXPECT_TRUE(outputs.has_value());
    if (!outputs) return {};
    std::vector<rg::RenderGraphTexture> made;
    made.push_back(std::move(outputs->shaded_output));
    made.push_back(std::move(outputs->geometric_normals));
    made.push_back(std::move(outputs->shading_normals));
    return made;
  }

  bool separate_water_ = false;
  rg::gpu_testing::TriangleTlas tlas_;
  std::shared_ptr<api::Texture> cubemap_;
};

TEST_F(VbufferMeshletWaterGpuTest, WaterClustersCoverTheClassicalWaterTargetsTexelsWithTheSameTrianglesAndDepth) {
  const auto [meshlet, first_cluster] = settled_meshlet_frame(true);
  ASSERT_NE(first_cluster, 0u);
  EXPECT_EQ(std::count_if(meshlet.texels.begin(), meshlet.texels.end(),
                          [](std::uint64_t texel) { return stored_cluster(texel) != 0; }),
            0)
      << "water clusters were drawn into the main targets";
  for (const bool indirect : {false, true}) {
    SCOPED_TRACE(indirect ? "the GPU-driven path" : "the direct path");
    VbufferRenderingSystem system(*store_);
    system.raster_stages() = {true, false, false, false, false, true};
    const Frame classical = render_frame(system, indirect, false);
    ASSERT_FALSE(classical.water_texels.empty()) << "the classical raster drew no water targets";
    expect_same_triangles(classical.water_texels, classical.water_depth, meshlet.water_texels, meshlet.water_depth,
                          first_cluster);
    system.set_draws_water(false);
    const Frame without = render_frame(system, indirect, false);
    EXPECT_TRUE(without.water_texels.empty());
    EXPECT_EQ(std::count_if(without.texels.begin(), without.texels.end(),
                            [](std::uint64_t texel) {
                              VbufferChannels channels;
                              std::memcpy(channels.data(), &texel, 8);
                              return decode_texel(channels).has_value();
                            }),
              0)
        << "the classical raster drew the water with the opaque stages";
  }
}

// The water renderer shades the cluster path's water targets as it shades the
// classical raster's: decoded through the cluster bindings, each texel gets
// the geometric normal of the same triangle, the shading normal blended from
// the same vertex normals (stored a little apart: 10-bit components in the
// mesh buffers, 16-bit octahedral ones in the pages) and the same colour;
// where there is no water, both leave zeros. The colours differ by at most
// one step of their stored channels.
TEST_F(VbufferMeshletWaterGpuTest, TheWaterRendererShadesTheClusterWaterAsTheClassicalWater) {
  if (!device().capabilities().supports_inline_ray_tracing) GTEST_SKIP() << "the device has no ray queries";
  tavik_water_renderer::kTraceScene.set(false);
  ASSERT_NE(settled_meshlet_frame(true).second, 0u);
  const WaterStep step = [this](auto&&... arguments) { return shade_water(arguments...); };
  const Frame meshlet = meshlet_frame(true, &step);
  VbufferRenderingSystem system(*store_);
  const Frame classical = render_frame(system, false, false, &step);
  ASSERT_EQ(meshlet.water_outputs.size(), 3u);
  ASSERT_EQ(classical.water_outputs.size(), 3u);
  const auto half = [](std::uint32_t word, int at) { return glm::unpackHalf2x16(word)[at]; };
  // R11G11B10 channel `c` as stored: adjacent values of a channel are one apart.
  const auto channel = [](std::uint32_t word, int c) {
    const int shift[] = {0, 11, 22}, bits[] = {11, 11, 10};
    return int((word >> shift[c]) & ((1u << bits[c]) - 1));
  };
  std::size_t water = 0, mismatches = 0;
  float largest_normal = 0.0F;
  int largest_colour = 0;
  for (std::size_t i = 0; i < classical.water_texels.size(); ++i) {
    const std::string at = fmt::format("texel {},{}", i % kVbufferWorldWidth, i / kVbufferWorldWidth);
    const std::uint32_t shaded[] = {classical.water_outputs[0][i], meshlet.water_outputs[0][i]};
    const std::uint32_t geometric[] = {classical.water_outputs[1][i], meshlet.water_outputs[1][i]};
    const std::uint32_t shading[] = {classical.water_outputs[2][i], meshlet.water_outputs[2][i]};
    if (geometric[0] == 0) {
      if ((geometric[1] != 0 || shading[1] != 0 || shaded[1] != shaded[0]) && ++mismatches <= 5) {
        ADD_FAILURE() << at << ": the cluster water shades a texel without water";
      }
      continue;
    }
    ++water;
    float normal = 0.0F;
    int colour = 0;
    for (int c = 0; c < 2; ++c) {
      normal = std::max(normal, std::abs(half(geometric[0], c) - half(geometric[1], c)));
      normal = std::max(normal, std::abs(half(shading[0], c) - half(shading[1], c)));
    }
    for (int c = 0; c < 3; ++c) colour = std::max(colour, std::abs(channel(shaded[0], c) - channel(shaded[1], c)));
    largest_normal = std::max(largest_normal, normal);
    largest_colour = std::max(largest_colour, colour);
    if ((normal > 0.01F || colour > 1) && ++mismatches <= 5) {
      ADD_FAILURE() << at << ": normals apart by " << normal << ", colour by " << colour;
    }
  }
  std::cout << water << " water texels; normals apart by at most " << largest_normal << ", colour by " << largest_colour
            << " steps\n";
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(water, std::size_t{kVbufferWorldWidth} * kVbufferWorldHeight / 8);
}

}  // namespace
}  // namespace tavik_visibility_buffer
