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
// triangles and depth.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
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
  };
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
    const std::uint64_t number = graph.enqueue_readback({}, read);
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    Frame frame;
    if (!contents) return frame;
    const auto rows = [&](std::size_t k, api::TextureFormat format, std::uint32_t texel_bytes, auto& into) {
      read_rows(*contents, k, format, texel_bytes, into);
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
  std::vector<std::uint32_t> indices;
  tavik_archive::Bytes object;

  CookedSheet() {
    constexpr std::uint32_t kRow = kCells + 1;
    for (std::uint32_t y = 0; y < kRow; ++y) {
      for (std::uint32_t x = 0; x < kRow; ++x) {
        const float px = -1.0F + 2.0F * float(x) / kCells, py = -1.0F + 2.0F * float(y) / kCells;
        positions.push_back({px, py, 0.3F * px * py + 0.2F * px * px});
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
        tavik_virtualized_geometry::pack_clusters({positions, vertex_indices, corners, fine, {}, {}});
    vertex_indices.clear();
    corners.clear();
    std::vector<tavik_virtualized_geometry::ClusterSource> coarse{
        cluster(cells(0, 0, 2, kCells / 2), vertex_indices, corners, kCoarseError, 0.0F, 1)};
    coarse.back().finer_group = 0;
    const auto coarse_pages =
        tavik_virtualized_geometry::pack_clusters({positions, vertex_indices, corners, coarse, {}, {}});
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
  Frame meshlet_frame() {
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    meshlets_->update_streamed_clusters(device(), *command_buffer);
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    device().graphics_queue()->submit(std::move(list), {})->wait();

    rg::RenderGraph graph = new_graph();
    const std::uint32_t zero = 0;
    auto inputs = world_->meshlet_frame_inputs(
        graph, graph.import_buffer(world_->transform_buffers()->world),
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
    tavik_virtualized_geometry::SingleCullOutput output =
        tavik_virtualized_geometry::render_single_phase(std::move(*inputs), shaders(), graph);
    std::vector<rg::RenderGraphTexture> read;
    read.push_back(std::move(output.targets.vbuffer));
    read.push_back(std::move(output.targets.depth));
    const std::uint64_t number = graph.enqueue_readback({}, read);
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    Frame frame;
    if (!contents) return frame;
    read_rows(*contents, 0, api::TextureFormat::R16g16b16a16Uint, 8, frame.texels);
    read_rows(*contents, 1, api::TextureFormat::D32Float, 4, frame.depth);
    return frame;
  }
  static std::uint32_t stored_cluster(std::uint64_t texel) { return static_cast<std::uint32_t>(texel & 0xFFFFFFFF); }
  static std::uint32_t meshlet_triangle(std::uint64_t texel) { return static_cast<std::uint32_t>(texel >> 56); }

  CookedSheet cooked_;
  std::shared_ptr<tavik_content_addressable_storage::ContentStore> content_ =
      std::make_shared<tavik_content_addressable_storage::KvContentStore>(
          std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>());
  world::ClusterMeshletRasterWorld* meshlets_ = nullptr;
  world::NodeHandle node_{};
  std::size_t pool_budget_ = 0;
};

// Once the cut has streamed the finest page in and draws only the finest
// clusters, the meshlet raster covers exactly the texels each classical path
// covers, with the same triangle of the mesh in each, and writes the same
// depth there (the two rasterize the same triangles through the same
// transforms); where neither draws, both depths stay cleared.
TEST_F(VbufferMeshletWorldGpuTest, TheFinestClustersCoverTheClassicalRastersTexelsWithTheSameTrianglesAndDepth) {
  const auto instance = meshlets_->instance_of(node_);
  ASSERT_TRUE(instance.has_value());
  std::set<std::uint32_t> finest;
  Frame meshlet;
  std::set<std::uint32_t> drawn;
  for (int i = 0; i < 200 && (drawn.empty() || drawn != finest); ++i) {
    meshlet = meshlet_frame();
    const std::uint32_t first = meshlets_->raster().instance_descs().get(*instance).first_cluster;
    finest.clear();
    for (std::uint32_t c = 0; c < CookedSheet::kFinestClusters; ++c) finest.insert(first + c + 1);
    drawn.clear();
    for (const std::uint64_t texel : meshlet.texels) {
      if (stored_cluster(texel) != 0) drawn.insert(stored_cluster(texel));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(drawn, finest) << "the cut never settled on the finest clusters";
  const tavik_cluster_world::ClusterWorld& clusters = meshlets_->cluster_world();
  const std::uint32_t first_page = clusters.mesh_pages_resident(0).second;
  for (std::uint32_t page = 0; page < 2; ++page) {
    EXPECT_TRUE(clusters.pool().lookup(first_page + page).has_value()) << "page " << page << " is resident";
  }
  const std::uint32_t first_cluster = *finest.begin();

  for (const bool indirect : {false, true}) {
    SCOPED_TRACE(indirect ? "the GPU-driven path" : "the direct path");
    VbufferRenderingSystem system(*store_);
    system.raster_stages() = {true, false, false, false, false, true};
    const Frame classical = render_frame(system, indirect, false);
    ASSERT_EQ(classical.texels.size(), meshlet.texels.size());
    ASSERT_EQ(classical.depth.size(), meshlet.depth.size());
    std::size_t covered = 0, coverage_mismatches = 0, triangle_mismatches = 0, depth_mismatches = 0;
    float max_depth_difference = 0.0F;
    for (std::size_t i = 0; i < classical.texels.size(); ++i) {
      VbufferChannels channels;
      std::memcpy(channels.data(), &classical.texels[i], 8);
      const auto texel = decode_texel(channels);
      const std::uint32_t stored = stored_cluster(meshlet.texels[i]);
      const std::string at = fmt::format("texel {},{}", i % kVbufferWorldWidth, i / kVbufferWorldWidth);
      const float difference = std::abs(classical.depth[i] - meshlet.depth[i]);
      max_depth_difference = std::max(max_depth_difference, difference);
      if (difference > kDepthTolerance * classical.depth[i] && ++depth_mismatches <= 5) {
        ADD_FAILURE() << at << ": depth " << meshlet.depth[i] << ", classical " << classical.depth[i];
      }
      if (texel.has_value() != (stored != 0)) {
        if (++coverage_mismatches <= 5) ADD_FAILURE() << at << (texel ? " classical only" : " meshlet only");
        continue;
      }
      if (!texel) continue;
      ++covered;
      const std::uint32_t triangle =
          (stored - first_cluster) * CookedSheet::kClusterTriangles + meshlet_triangle(meshlet.texels[i]);
      if ((texel->node != node_.index || texel->triangle != triangle) && ++triangle_mismatches <= 5) {
        ADD_FAILURE() << at << ": mesh triangle " << triangle << ", classical node " << texel->node << " triangle "
                      << texel->triangle;
      }
    }
    EXPECT_EQ(coverage_mismatches, 0u);
    EXPECT_EQ(triangle_mismatches, 0u);
    EXPECT_EQ(depth_mismatches, 0u) << "largest difference " << max_depth_difference;
    // The sheet fills a good part of the view.
    EXPECT_GT(covered, std::size_t{kVbufferWorldWidth} * kVbufferWorldHeight / 8);
  }
}

}  // namespace
}  // namespace tavik_visibility_buffer
