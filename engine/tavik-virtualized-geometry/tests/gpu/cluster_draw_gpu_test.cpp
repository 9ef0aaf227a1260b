// The cluster draw on lavapipe (validation and its synchronization checks
// on): a task and mesh pipeline fed by an indirect mesh-task draw reads each
// cluster through the pool's page table and slice handles and draws it at its
// instance's placement. Coverage and the visibility texels equal a CPU
// rasterization of the same clusters exactly, depth within 1e-6; a cluster on
// an unmapped page, a cluster past its mesh and back faces draw nothing; a
// cut-out instance leaves no texel where its material's alpha, sampled at the
// page's texture coordinates, is below the cutoff; a skinned instance with a
// posed copy is drawn from the copy in the skinned pool.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <numeric>
#include <vector>

#include "tavik_cluster_world/cluster_page_pool.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_render_backend_vulkan/testing/png_writer.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"
#include "tavik_virtual_texture/testing/checkerboard_alpha.hpp"
#include "tavik_virtualized_geometry/cluster_draw.hpp"
#include "tavik_virtualized_geometry/cluster_packing.hpp"
#include "tavik_virtualized_geometry/visualize.hpp"
#include "test_bytes.hpp"

namespace tavik_virtualized_geometry {
namespace {

namespace api = tavik_render_backend_api;
namespace cw = tavik_cluster_world;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 64;

// Vertices in framebuffer pixels (x right, y down) and NDC depth.
using Vertex = std::array<double, 3>;

struct TestCluster {
  std::uint32_t virtual_page = 0;
  std::uint32_t offset = 0;
  std::vector<Vertex> vertices;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::vector<std::array<float, 2>> tex_coords{};  // none: (0, 0)
};

// An orthographic view-projection with power-of-two scales, so every
// transform of the fixture's coordinates is exact in float: x_ndc = 0.5 x -
// 0.25, y_ndc = 0.25 y + 0.125, z_ndc = 0.5 z + 0.25 (column-major).
constexpr std::array<float, 16> kViewProjection{0.5F, 0, 0, 0, 0, 0.25F, 0, 0, 0, 0, 0.5F, 0, -0.25F, 0.125F, 0.25F, 1};
// Node 0 places the mesh as it is; node 1 moves it by (0.25, -0.125, 0) world units: 4 pixels right, 1 down.
constexpr std::array<std::array<float, 12>, 2> kNodes{
    {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {1, 0, 0, 0.25F, 0, 1, 0, -0.125F, 0, 0, 1, 0}}};

// The mesh-space position the draw must bring to pixel `v` under node 0.
std::array<float, 3> mesh_position(const Vertex& v) {
  const double x_ndc = v[0] / (kWidth / 2.0) - 1.0;
  const double y_ndc = 1.0 - v[1] / (kHeight / 2.0);
  return {static_cast<float>((x_ndc + 0.25) / 0.5), static_cast<float>((y_ndc - 0.125) / 0.25),
          static_cast<float>((v[2] - 0.25) / 0.5)};
}

// Where node `node` puts a vertex, back in pixels and depth.
Vertex placed(const Vertex& v, std::uint32_t node) {
  const std::array<float, 3> p = mesh_position(v);
  const auto& m = kNodes[node];
  const double wx = m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3];
  const double wy = m[4] * p[0] + m[5] * p[1] + m[6] * p[2] + m[7];
  const double wz = m[8] * p[0] + m[9] * p[1] + m[10] * p[2] + m[11];
  const double x_ndc = 0.5 * wx - 0.25, y_ndc = 0.25 * wy + 0.125, z_ndc = 0.5 * wz + 0.25;
  return {(x_ndc + 1.0) * kWidth / 2.0, (1.0 - y_ndc) * kHeight / 2.0, z_ndc};
}

struct Drawable {
  std::uint32_t instance, cluster;
};

struct Expected {
  std::vector<std::array<std::uint16_t, 4>> vbuffer = std::vector<std::array<std::uint16_t, 4>>(kWidth * kHeight);
  std::vector<float> depth = std::vector<float>(kWidth * kHeight, 0.0F);
};

std::array<std::uint16_t, 4> encode(std::uint32_t cluster, std::uint32_t instance, std::uint32_t triangle) {
  const std::uint32_t stored = cluster + 1;
  return {static_cast<std::uint16_t>(stored & 0xFFFF), static_cast<std::uint16_t>(stored >> 16),
          static_cast<std::uint16_t>(instance & 0xFFFF),
          static_cast<std::uint16_t>(((instance >> 16) & 0xFF) | (triangle << 8))};
}

// Rasterizes as the GPU must: pixel centres strictly inside (the fixture has
// no centre on an edge, which the function checks), counter-clockwise on
// screen in NDC (y up) is front and back faces are culled, the greater depth
// wins (reversed depth over a cleared 0). `instance_nodes` and
// `instance_first` describe the instances, `resident` the pages; `cut`, when
// given, says which fragments (drawable, pixel x, y) are cut out.
using CutOut = std::function<bool(const Drawable&, std::uint32_t, std::uint32_t)>;
Expected rasterize(const std::vector<TestCluster>& clusters, const std::vector<Drawable>& drawables,
                   const std::vector<std::uint32_t>& instance_nodes, const std::vector<std::uint32_t>& resident,
                   const CutOut& cut = nullptr) {
  Expected expected;
  for (const Drawable& drawable : drawables) {
    if (drawable.cluster >= clusters.size()) continue;
    const TestCluster& cluster = clusters[drawable.cluster];
    if (std::find(resident.begin(), resident.end(), cluster.virtual_page) == resident.end()) continue;
    for (std::uint32_t t = 0; t < cluster.triangles.size(); ++t) {
      const auto& tri = cluster.triangles[t];
      const Vertex a = placed(cluster.vertices[tri[0]], instance_nodes[drawable.instance]);
      const Vertex b = placed(cluster.vertices[tri[1]], instance_nodes[drawable.instance]);
      const Vertex c = placed(cluster.vertices[tri[2]], instance_nodes[drawable.instance]);
      // Framebuffer y points down: a counter-clockwise NDC triangle has a negative area here.
      const double area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
      if (area >= 0.0) continue;
      for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
          const double px = x + 0.5, py = y + 0.5;
          const auto edge = [&](const Vertex& p, const Vertex& q) {
            return (q[0] - p[0]) * (py - p[1]) - (q[1] - p[1]) * (px - p[0]);
          };
          const double w0 = edge(b, c), w1 = edge(c, a), w2 = edge(a, b);
          if (w0 > 0.0 || w1 > 0.0 || w2 > 0.0) continue;
          EXPECT_TRUE(w0 != 0.0 && w1 != 0.0 && w2 != 0.0) << "pixel centre on an edge: " << x << " " << y;
          if (cut && cut(drawable, x, y)) continue;
          const double depth = (w0 * a[2] + w1 * b[2] + w2 * c[2]) / area;
          const std::size_t at = std::size_t{y} * kWidth + x;
          if (depth < expected.depth[at]) continue;
          expected.depth[at] = static_cast<float>(depth);
          expected.vbuffer[at] = encode(drawable.cluster, drawable.instance, t);
        }
      }
    }
  }
  return expected;
}

// Cluster 0: a fan of six front faces with a tilted depth and one back face;
// cluster 1: three triangles crossing the fan, nearer on their right; cluster
// 2: a triangle over the whole target on a page that is never mapped.
std::vector<TestCluster> test_clusters() {
  TestCluster fan{0, 0, {{20.3125, 24.1875, 0.5}}, {}};
  for (int i = 0; i < 6; ++i) {
    const double angle = i * 3.14159265358979 / 3.0;
    const double x = std::round((20.3125 + 14 * std::cos(angle)) * 16 + 0.5) / 16 - 1.0 / 16;
    const double y = std::round((24.1875 - 14 * std::sin(angle)) * 16 + 0.5) / 16 - 1.0 / 16;
    fan.vertices.push_back({x, y, 0.3 + 0.015625 * i});
  }
  for (std::uint32_t i = 0; i < 6; ++i) fan.triangles.push_back({0, 1 + i, 1 + (i + 1) % 6});
  // Clockwise on screen: a back face in the lower right.
  fan.vertices.push_back({50.3125, 50.1875, 0.9});
  fan.vertices.push_back({60.0625, 50.4375, 0.9});
  fan.vertices.push_back({55.1875, 60.5625, 0.9});
  fan.triangles.push_back({7, 8, 9});
  TestCluster strip{2, 4096, {}, {{0, 2, 1}, {1, 2, 3}, {2, 4, 3}}};
  strip.vertices = {{10.1875, 40.3125, 0.2},
                    {12.5625, 20.0625, 0.2},
                    {30.0625, 42.1875, 0.6},
                    {32.3125, 18.4375, 0.6},
                    {44.0625, 36.3125, 0.8}};
  TestCluster hidden{
      1, 0, {{-10.0625, -10.0625, 0.95}, {-10.0625, 200.1875, 0.95}, {200.3125, -10.0625, 0.95}}, {{0, 1, 2}}};
  return {fan, strip, hidden};
}

// The cluster's bytes as the packer lays them out, so the draw reads what the
// cluster world streams.
std::vector<std::byte> cluster_bytes(const TestCluster& cluster) {
  std::vector<std::array<float, 3>> positions;
  for (const Vertex& v : cluster.vertices) positions.push_back(mesh_position(v));
  std::vector<std::uint32_t> indices(positions.size());
  std::iota(indices.begin(), indices.end(), 0u);
  std::vector<std::uint8_t> corners;
  for (const auto& tri : cluster.triangles) {
    for (const std::uint32_t corner : tri) corners.push_back(static_cast<std::uint8_t>(corner));
  }
  const std::array<ClusterSource, 1> source{{{.vertex_count = static_cast<std::uint32_t>(positions.size()),
                                              .triangle_count = static_cast<std::uint32_t>(cluster.triangles.size())}}};
  const auto packed = pack_clusters({positions, indices, corners, source, {}, cluster.tex_coords});
  EXPECT_TRUE(packed.has_value());
  if (!packed) return {};
  const std::uint32_t size = cluster_packed_bytes(packed->descs[2] & 0xFFFF, packed->descs[2] >> 16);
  return {packed->pages.begin(), packed->pages.begin() + size};
}

using testing::bytes_of;

class ClusterDrawGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  static void submit(const std::function<void(api::CommandBuffer&)>& record) {
    tavik_render_backend_vulkan::test_support::submit_and_wait(device(), record);
  }

  struct Frame {
    std::vector<std::array<std::uint16_t, 4>> vbuffer;
    std::vector<float> depth;
    std::vector<std::array<std::uint8_t, 4>> colour;  // the raster view, when asked for
  };

  // What the draw tests cut-out instances against: the instances' flag words,
  // the diffuse-specular material records, each node's first part and the
  // texture their base-colour maps name.
  using VirtualTextures = std::function<tavik_render_graph::BindingStep(tavik_render_graph::RenderGraph&)>;
  struct Materials {
    std::array<std::uint32_t, 2> instance_flags{};
    std::vector<std::uint32_t> records;
    std::vector<std::uint32_t> node_parts;
    // The frame's virtual-texturing set; none when empty.
    VirtualTextures virtual_textures{};
  };

  // Skinned instances and their posed copies: the instance descriptors (in
  // place of the fixture's two), each instance's skinned root page, and the
  // clusters as the copy holds them, written into a four-page skinned pool
  // whose pages [copy_first, copy_first + 3) hold the mesh's three pages.
  struct SkinnedCopies {
    std::vector<std::uint32_t> instances;
    std::vector<std::uint32_t> root_pages;
    std::uint32_t copy_first = 0;
    std::vector<TestCluster> posed;
  };

  // Writes each cluster into the page `first_page` plus its page maps to.
  void write_clusters(api::DmaCommandEncoder& dma, const cw::ClusterPagePool& pool,
                      const std::vector<TestCluster>& clusters, std::uint32_t first_page = 0) {
    for (const TestCluster& cluster : clusters) {
      const std::optional<std::uint32_t> physical = pool.lookup(first_page + cluster.virtual_page);
      if (!physical) continue;
      auto source = device().create_buffer_with_data(
          "cluster bytes", {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage},
          cluster_bytes(cluster));
      dma.copy_buffer_to_buffer_range(source, 0, pool.slice_of(*physical),
                                      pool.byte_offset_of(*physical) + cluster.offset, source->size_in_bytes());
    }
  }

  // Maps `resident` virtual pages (of four) of a three-page pool, writes the
  // clusters into their pages, draws `drawables` and reads the visibility
  // buffer and depth back.
  // The fan of instance 0, flagged cut-out, over the strip of instance 1,
  // not flagged; the fan's texture coordinates put u at a vertex's pixel
  // x / 64 and v at 0.5.
  const std::vector<Drawable> kFanOverStrip{{0, 0}, {1, 1}};
  const std::vector<std::uint32_t> kFanPages{0, 2};
  static std::vector<TestCluster> cut_out_fan() {
    std::vector<TestCluster> clusters = test_clusters();
    for (const Vertex& v : clusters[0].vertices)
      clusters[0].tex_coords.push_back({static_cast<float>(v[0] / kWidth), 0.5F});
    return clusters;
  }
  // The fan over the strip, node 0's part (1) naming base-colour map
  // reference `map` (none: its colour alone), part 0, node 1's, transparent;
  // `virtual_textures` the frame's virtual-texturing set (none when empty).
  Frame draw_cut_out_fan(std::optional<std::uint32_t> map, const VirtualTextures& virtual_textures = {}) {
    constexpr std::uint32_t kNone = 0xFFFFFFFF;
    Materials materials{.instance_flags = {4, 0},
                        .records = {kNone, kNone, kNone, 0x00FFFFFF, 0, 0, 0, kNone,  // part 0: alpha 0
                                    map.value_or(kNone), kNone, kNone, 0xFFFFFFFF, 0, 0, 0, kNone},
                        .node_parts = {1, 0},
                        .virtual_textures = virtual_textures};
    return draw(cut_out_fan(), kFanOverStrip, kFanPages, false, &materials);
  }

  Frame draw(const std::vector<TestCluster>& clusters, const std::vector<Drawable>& drawables,
             const std::vector<std::uint32_t>& resident, bool visualize = false, const Materials* materials = nullptr,
             const SkinnedCopies* skinned = nullptr) {
    cw::ClusterPagePool pool(device(), 3 * cw::kClusterPageSize, "Meshlet Cluster Pool");
    EXPECT_EQ(pool.allocate_virtual(4), 0u);
    for (const std::uint32_t page : resident) {
      const std::optional<std::uint32_t> physical = pool.take_free();
      EXPECT_TRUE(physical.has_value());
      // Physical pages are taken from the end of the pool, so no virtual page lands on its own number.
      pool.map_page(page, *physical);
    }
    cw::ClusterPagePool skinned_pool(device(), 4 * cw::kClusterPageSize, "Meshlet Skinned Cluster Pool 0",
                                     cw::PoolKind::Skinned);
    if (skinned != nullptr) {
      EXPECT_EQ(skinned_pool.allocate_virtual(4), 0u);
      for (std::uint32_t page = 0; page < 3; ++page) {
        skinned_pool.map_page(skinned->copy_first + page, *skinned_pool.take_free());
      }
    }
    submit([&](api::CommandBuffer& command_buffer) {
      pool.upload_page_table(command_buffer, device());
      skinned_pool.upload_page_table(command_buffer, device());
      auto dma = command_buffer.begin_dma();
      write_clusters(*dma, pool, clusters);
      if (skinned != nullptr) write_clusters(*dma, skinned_pool, skinned->posed, skinned->copy_first);
      command_buffer.end_dma(std::move(dma));
    });

    std::vector<std::uint32_t> descs(clusters.size() * 16, 0);
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      descs[i * 16] = clusters[i].virtual_page;
      descs[i * 16 + 1] = clusters[i].offset;
      descs[i * 16 + 2] =
          static_cast<std::uint32_t>(clusters[i].vertices.size() | (clusters[i].triangles.size() << 16));
    }
    // Two instances of the mesh: node 0 and node 1, both starting at cluster descriptor 0.
    // (node, mesh handle, flags, mesh-database value, first cluster).
    std::vector<std::uint32_t> instances{0, 2, 0, 1, 0, 1, 2, 0, 1, 0};
    if (materials != nullptr) instances[2] = materials->instance_flags[0], instances[7] = materials->instance_flags[1];
    if (skinned != nullptr) instances = skinned->instances;
    std::vector<std::uint32_t> entries;
    for (const Drawable& drawable : drawables) entries.insert(entries.end(), {drawable.instance, drawable.cluster});
    // The record: draw id, then the task group counts x, y, z.
    const std::vector<std::uint32_t> args{0, static_cast<std::uint32_t>(drawables.size()), 1, 1};
    std::vector<float> nodes;
    for (const auto& node : kNodes) testing::append_node_transform(nodes, node);

    tavik_render_graph::RenderGraph graph = new_graph();
    const auto storage = [&](const char* name, const std::vector<std::byte>& bytes) {
      return graph.create_buffer_from_bytes(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, bytes);
    };
    const std::vector<std::uint32_t> zero{0};
    const ClusterBindings bindings{
        storage("meshlet instance descs", bytes_of(instances)),
        storage("world meshlet cluster descs", bytes_of(descs)),
        graph.import_buffer(pool.page_table_buffer()),
        graph.import_buffer(pool.page_data_handles()),
        storage("skinned root pages", bytes_of(skinned != nullptr ? skinned->root_pages : zero)),
        skinned != nullptr ? graph.import_buffer(skinned_pool.page_data_handles())
                           : storage("skinned page table", bytes_of(zero)),
        skinned != nullptr ? graph.import_buffer(skinned_pool.page_table_buffer())
                           : storage("skinned pool page table", bytes_of(zero))};
    const auto mesh_buffer = storage("mesh buffer", bytes_of(zero));
    const auto node_transforms = storage("node transforms", bytes_of(nodes));
    const auto drawable_list = storage("meshlet cluster drawable", bytes_of(entries));
    const auto arguments = graph.create_buffer_from_bytes(
        "meshlet cluster drawable count", api::MemoryLocation::GpuOnly, api::BufferUsage::IndirectArgs, bytes_of(args));
    const MeshletTargets targets = create_cleared_targets(graph, {kWidth, kHeight});
    ClusterDrawInputs inputs;
    inputs.view_projection = kViewProjection;
    inputs.extent = {kWidth, kHeight};
    inputs.slice_shift = pool.slice_shift();
    inputs.clusters = &bindings;
    inputs.mesh_buffer = &mesh_buffer;
    inputs.node_transforms = &node_transforms;
    const auto material_records = storage("material data", bytes_of(materials ? materials->records : zero));
    const auto node_parts = storage("node mesh part offsets", bytes_of(materials ? materials->node_parts : zero));
    if (materials != nullptr) {
      inputs.cut_outs = CutOutMaterials{
          &material_records, &node_parts, 1,
          materials->virtual_textures ? materials->virtual_textures(graph) : tavik_render_graph::BindingStep{}};
    }
    draw_clusters(inputs, shaders(), graph, "meshlet cluster draw", targets, drawable_list, arguments);

    const auto copy = [&](const tavik_render_graph::RenderGraphTexture& texture, const char* name) {
      auto buffer = graph.create_buffer(name, texture.desc.mip_level_size_in_bytes(0),
                                        {api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage});
      tavik_render_graph::PassBuilder(graph, std::string("copy ") + name).copy_texture_to_buffer(texture, buffer);
      return buffer;
    };
    const auto colour = graph.create_texture(
        "meshlet visualize target",
        tavik_render_graph::TextureDesc::create(tavik_render_graph::TextureDimension::d2(kWidth, kHeight),
                                                api::TextureFormat::R8g8b8a8Unorm, api::TextureUsage::RENDER_TARGET));
    if (visualize) visualize_raster(graph, shaders(), targets, colour, {kWidth, kHeight});
    const auto vbuffer_copy = copy(targets.vbuffer, "vbuffer texels");
    const auto depth_copy = copy(targets.depth, "depth texels");
    const auto colour_copy = copy(colour, "colour texels");
    const std::uint64_t colour_pitch = colour.desc.format.aligned_row_pitch(kWidth);
    const std::uint64_t vbuffer_pitch = targets.vbuffer.desc.format.aligned_row_pitch(kWidth);
    const std::uint64_t depth_pitch = targets.depth.desc.format.aligned_row_pitch(kWidth);
    const std::uint64_t id = graph.readback_handles(
        {vbuffer_copy.handle.current(), depth_copy.handle.current(), colour_copy.handle.current()}, {});
    const auto contents = run_and_read_back(tavik_render_graph::compile(std::move(graph)), id);
    Frame frame;
    if (!contents) return frame;
    const auto vbuffer_bytes = contents->buffers.at(0)->mapped_contents();
    const auto depth_bytes = contents->buffers.at(1)->mapped_contents();
    frame.vbuffer.resize(std::size_t{kWidth} * kHeight);
    frame.depth.resize(std::size_t{kWidth} * kHeight);
    if (visualize) frame.colour.resize(std::size_t{kWidth} * kHeight);
    const auto colour_bytes = contents->buffers.at(2)->mapped_contents();
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      std::memcpy(&frame.vbuffer[std::size_t{y} * kWidth], vbuffer_bytes.data() + y * vbuffer_pitch, kWidth * 8);
      std::memcpy(&frame.depth[std::size_t{y} * kWidth], depth_bytes.data() + y * depth_pitch, kWidth * 4);
      if (visualize) {
        std::memcpy(&frame.colour[std::size_t{y} * kWidth], colour_bytes.data() + y * colour_pitch, kWidth * 4);
      }
    }
    return frame;
  }
};

TEST_F(ClusterDrawGpuTest, CoverageEqualsACpuRasterizationAndDepthIsWithin1e6) {
  const std::vector<TestCluster> clusters = test_clusters();
  // Instance 1 draws the strip moved by its node; instance 0's cluster 7 has no descriptor.
  const std::vector<Drawable> drawables{{0, 0}, {0, 1}, {0, 2}, {1, 1}, {0, 7}};
  const std::vector<std::uint32_t> resident{0, 2};
  const Frame frame = draw(clusters, drawables, resident);
  ASSERT_EQ(frame.vbuffer.size(), std::size_t{kWidth} * kHeight);
  const Expected expected = rasterize(clusters, drawables, {0, 1}, resident);

  std::size_t covered = 0, mismatched = 0;
  std::array<std::size_t, 3> per_cluster{};
  for (std::size_t at = 0; at < frame.vbuffer.size(); ++at) {
    const bool expected_covered = expected.vbuffer[at][0] != 0 || expected.vbuffer[at][1] != 0;
    if (expected_covered) {
      ++covered;
      ++per_cluster[expected.vbuffer[at][0] - 1];
    }
    if (frame.vbuffer[at] != expected.vbuffer[at]) {
      if (++mismatched <= 8) {
        ADD_FAILURE() << "texel " << at % kWidth << " " << at / kWidth << ": cluster+1 " << frame.vbuffer[at][0]
                      << " instance " << frame.vbuffer[at][2] << " word " << frame.vbuffer[at][3] << ", expected "
                      << expected.vbuffer[at][0] << " " << expected.vbuffer[at][2] << " " << expected.vbuffer[at][3];
      }
      continue;
    }
    EXPECT_NEAR(frame.depth[at], expected.depth[at], 1e-6) << at % kWidth << " " << at / kWidth;
  }
  EXPECT_EQ(mismatched, 0u);
  // The fixture means something: both resident clusters show, the unmapped one does not.
  EXPECT_GT(per_cluster[0], 100u);
  EXPECT_GT(per_cluster[1], 100u);
  EXPECT_EQ(per_cluster[2], 0u);
  EXPECT_LT(covered, std::size_t{kWidth} * kHeight / 2);
}

TEST_F(ClusterDrawGpuTest, MappingTheHiddenPageDrawsItsClusterOverEverything) {
  // The same clusters with page 1 mapped too: the full-target triangle, nearest of all, covers every texel.
  const std::vector<TestCluster> clusters = test_clusters();
  const Frame frame = draw(clusters, {{0, 0}, {0, 2}}, {0, 1, 2});
  ASSERT_EQ(frame.vbuffer.size(), std::size_t{kWidth} * kHeight);
  for (std::size_t at = 0; at < frame.vbuffer.size(); ++at) {
    ASSERT_EQ(frame.vbuffer[at], encode(2, 0, 0)) << at % kWidth << " " << at / kWidth;
    ASSERT_NEAR(frame.depth[at], 0.95F, 1e-6);
  }
}

// A skinned instance with a posed copy (instance 1) is drawn from the copy in
// the frame's skinned pool, one page past the copy's root page for each page
// past the mesh's first: here the fan and the strip moved by (20, 16) pixels
// and nearer, written into the pool as cluster skinning leaves them. A
// skinned instance without a copy (0) and an unskinned one that has a root
// page (2) are drawn at rest from the main pool. The mesh starts at virtual
// page 1 of the main pool, its copy at page 1 of the skinned pool.
TEST_F(ClusterDrawGpuTest, ASkinnedInstanceIsDrawnFromItsPosedCopyAndTheOthersAtRest) {
  std::vector<TestCluster> posed = test_clusters();
  std::vector<TestCluster> clusters = posed;
  for (TestCluster& cluster : clusters) ++cluster.virtual_page;
  for (TestCluster& cluster : posed) {
    for (Vertex& v : cluster.vertices) v = {v[0] + 20, v[1] + 16, v[2] + 0.0625};
  }
  constexpr std::uint32_t kNoCopy = 0xFFFFFFFF;
  // (node, mesh handle, flags, mesh-database value, first cluster); flag bit 0: skinned.
  const SkinnedCopies skinned{.instances = {0, 2, 1, 1, 0, 1, 2, 1, 1, 0, 0, 2, 0, 1, 0},
                              .root_pages = {kNoCopy, 1, 1},
                              .copy_first = 1,
                              .posed = posed};
  const std::vector<std::uint32_t> resident{1, 3};
  const std::vector<std::uint32_t> nodes{0, 1, 0};
  const std::vector<Drawable> at_rest{{0, 0}, {2, 1}};
  const std::vector<Drawable> moved{{1, 0}, {1, 1}};
  std::vector<Drawable> drawables = at_rest;
  drawables.insert(drawables.end(), moved.begin(), moved.end());
  const Frame frame = draw(clusters, drawables, resident, false, nullptr, &skinned);
  ASSERT_EQ(frame.vbuffer.size(), std::size_t{kWidth} * kHeight);

  // The two rasterizations meet as the depth test joins them: the greater depth wins.
  Expected expected = rasterize(clusters, at_rest, nodes, resident);
  const Expected moved_expected = rasterize(posed, moved, nodes, {0, 1, 2});
  std::array<std::size_t, 3> per_instance{};
  std::size_t mismatched = 0;
  for (std::size_t at = 0; at < frame.vbuffer.size(); ++at) {
    const auto covered = [](const std::array<std::uint16_t, 4>& texel) { return (texel[0] | texel[1]) != 0; };
    if (covered(moved_expected.vbuffer[at]) && moved_expected.depth[at] > expected.depth[at]) {
      expected.vbuffer[at] = moved_expected.vbuffer[at];
      expected.depth[at] = moved_expected.depth[at];
    }
    if (covered(expected.vbuffer[at])) ++per_instance[expected.vbuffer[at][2]];
    if (frame.vbuffer[at] != expected.vbuffer[at]) {
      if (++mismatched <= 8) {
        ADD_FAILURE() << "texel " << at % kWidth << " " << at / kWidth << ": cluster+1 " << frame.vbuffer[at][0]
                      << " instance " << frame.vbuffer[at][2] << ", expected " << expected.vbuffer[at][0] << " "
                      << expected.vbuffer[at][2];
      }
      continue;
    }
    EXPECT_NEAR(frame.depth[at], expected.depth[at], 1e-6) << at % kWidth << " " << at / kWidth;
  }
  EXPECT_EQ(mismatched, 0u);
  // Every instance shows.
  EXPECT_GT(per_instance[0], 100u);
  EXPECT_GT(per_instance[1], 100u);
  EXPECT_GT(per_instance[2], 100u);
}

// The raster view in its cluster mode (the retail mode): each covered texel
// shows its cluster's colour, empty texels black, and the picture is written
// as a PNG into the test's temporary folder.
TEST_F(ClusterDrawGpuTest, TheRasterViewShowsEachClusterInItsOwnColour) {
  const std::vector<TestCluster> clusters = test_clusters();
  const Frame frame = draw(clusters, {{0, 0}, {0, 1}, {1, 1}}, {0, 2}, true);
  ASSERT_EQ(frame.colour.size(), std::size_t{kWidth} * kHeight);
  std::map<std::array<std::uint8_t, 3>, std::uint32_t> colour_of_cluster;
  std::size_t mismatched = 0;
  for (std::size_t at = 0; at < frame.colour.size(); ++at) {
    const std::uint32_t stored = frame.vbuffer[at][0] | (std::uint32_t{frame.vbuffer[at][1]} << 16);
    std::array<std::uint8_t, 4> expected{0, 0, 0, 255};
    if (stored != 0) {
      const auto c = meshlet_debug_colour(stored - 1);
      expected = {c[0], c[1], c[2], 255};
      colour_of_cluster[c] = stored - 1;
    }
    if (frame.colour[at] != expected && ++mismatched <= 4) {
      ADD_FAILURE() << "texel " << at % kWidth << " " << at / kWidth << " cluster+1 " << stored;
    }
  }
  EXPECT_EQ(mismatched, 0u);
  // Both drawn clusters show, in two different colours.
  EXPECT_EQ(colour_of_cluster.size(), 2u);
  std::vector<std::uint8_t> rgba;
  for (const auto& texel : frame.colour) rgba.insert(rgba.end(), texel.begin(), texel.end());
  const std::filesystem::path png = std::filesystem::path(::testing::TempDir()) / "meshlet-visualize-clusters.png";
  EXPECT_TRUE(tavik_render_backend_vulkan::test_support::write_png(png, kWidth, kHeight, rgba));
  std::cout << "raster view written to " << png << "\n";
  EXPECT_TRUE(std::filesystem::exists(png));
}

// The fan drawn by instance 0, flagged cut-out, over the strip drawn by
// instance 1, not flagged. The fan's texture coordinates put u at a vertex's
// pixel x / 64, so a pixel centre samples its own column of a map whose
// finest level, 16 texels to a pixel, has alpha 0 left of pixel column 20 and
// 1 from it: the fan keeps its right half, and the strip shows through its
// left. The map's coarser levels are clear: the alpha is the finest level's,
// as the traced rays read it, not the level the pixel's footprint asks for.
// Node 0's part (1) names the map; part 0, node 1's, is transparent, which
// the unflagged strip must ignore.
TEST_F(ClusterDrawGpuTest, ACutOutInstanceLeavesNoTexelWhereItsMaterialsAlphaIsBelowTheCutoff) {
  constexpr std::uint32_t kCutColumn = 20;
  constexpr std::uint32_t kTexelsPerPixel = 16;
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  desc.width = kWidth * kTexelsPerPixel;
  desc.height = 1;
  desc.mip_levels = 11;
  const auto map =
      texture_from_level_texels("cut-out map", desc, [](std::uint32_t level, std::uint32_t x, std::uint32_t) {
        const bool kept = level == 0 && x >= kCutColumn * kTexelsPerPixel;
        return std::vector<std::uint8_t>{255, 255, 255, static_cast<std::uint8_t>(kept ? 255 : 0)};
      });
  const std::vector<TestCluster> clusters = cut_out_fan();
  const Frame frame = draw_cut_out_fan(map->render_handle().index());
  ASSERT_EQ(frame.vbuffer.size(), std::size_t{kWidth} * kHeight);
  const Expected whole = rasterize(clusters, kFanOverStrip, {0, 1}, kFanPages);
  const Expected expected =
      rasterize(clusters, kFanOverStrip, {0, 1}, kFanPages,
                [](const Drawable& d, std::uint32_t x, std::uint32_t) { return d.instance == 0 && x < kCutColumn; });
  std::size_t mismatched = 0, cut = 0, kept = 0;
  for (std::size_t at = 0; at < frame.vbuffer.size(); ++at) {
    cut += whole.vbuffer[at] != expected.vbuffer[at] ? 1 : 0;
    kept += expected.vbuffer[at][2] == 0 && (expected.vbuffer[at][0] | expected.vbuffer[at][1]) != 0 ? 1 : 0;
    if (frame.vbuffer[at] != expected.vbuffer[at] && ++mismatched <= 8) {
      ADD_FAILURE() << "texel " << at % kWidth << " " << at / kWidth << ": cluster+1 " << frame.vbuffer[at][0]
                    << " instance " << frame.vbuffer[at][2] << ", expected " << expected.vbuffer[at][0] << " "
                    << expected.vbuffer[at][2];
    }
  }
  EXPECT_EQ(mismatched, 0u);
  // Both halves of the fan mean something: a cut part and a kept part.
  EXPECT_GT(cut, 100u);
  EXPECT_GT(kept, 100u);
}

// The cut-out fan's map is the checkerboard-alpha map
// (checkerboard_alpha.hpp), read along its middle row. Stored whole it cuts
// the fan into squares the strip shows through; as a virtual texture, before
// any of it is resident the fan is drawn solid, as with no map, and once
// level 0 is resident it is cut texel for texel as by the classical map.
TEST_F(ClusterDrawGpuTest, ACutOutVirtualMapIsDrawnSolidUntilResidentThenCutAsTheClassicalMap) {
  namespace vt = tavik_virtual_texture::testing;
  auto map = vt::CheckerboardAlphaMap::create(device());
  ASSERT_TRUE(map.has_value());
  const VirtualTextures set = [&](tavik_render_graph::RenderGraph& graph) {
    return vt::set_binding<tavik_scene_runtime_api::mesh_bindings::VirtualTextureSet>(*map->system, graph, 1);
  };
  const std::array<const char*, 1> forms{"cluster draw"};
  vt::expect_solid_until_resident_then_classical<std::vector<std::array<std::uint16_t, 4>>>(
      device(), *map, forms, [](std::size_t) {},
      [&](std::optional<std::uint32_t> reference) { return draw_cut_out_fan(reference, set).vbuffer; }, 100);
}

}  // namespace
}  // namespace tavik_virtualized_geometry
