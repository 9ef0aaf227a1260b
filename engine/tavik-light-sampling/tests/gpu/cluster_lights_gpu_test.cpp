// The emissive clusters of a tiny cluster world on lavapipe, laid out as the
// cluster passes read it: one mesh of five clusters over three virtual pages
// (two resident, in two slices of the main pool; the third not), its
// descriptors between those of two other meshes, drawn by two instances on
// nodes of their own (one scaled and moved), a released instance slot and a
// skinned instance whose page is read from its posed copy in the skinned
// pool. The work list names clusters by page and place in the page, with
// entries that ask for more triangles than their cluster holds, a page not
// resident, a released and a missing instance, a place the page lacks, and
// slots past the light count. Against a CPU expansion of the same world
// from its authored clusters: every light record (positions placed by the
// node, luminance from the node's first mesh part), stable id, metadata word,
// light index and bounds record of the resolve, and the scene extent; then
// 2^20 draws through the CDF hierarchy and 2^18 through the light BVH built
// over the clusters follow the triangles' weights (chi-square), every light
// found in the BVH's hash table by its stable id with its power's share as pdf.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "gpu/chi_square.hpp"
#include "gpu/sample_shader.hpp"
#include "gpu/triangle_lights.hpp"
#include "tavik_light_sampling/cdf_hierarchy.hpp"
#include "tavik_light_sampling/cdf_shared.hpp"
#include "tavik_light_sampling/light_bvh.hpp"
#include "tavik_material_system/packing.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_light_sampling {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace mb = tavik_scene_runtime_api::mesh_bindings;
using testing_lights::Triangle;

using Vec3 = std::array<float, 3>;

// A page is 32768 words. The page writers below count in words, so byte addresses are divided by 4
// before they index a page image.
constexpr std::uint32_t kPageBytes = 131072;
// A page table entry with this value means the virtual page has no physical page. The CPU
// expansion tests for equality with it before it takes a cluster as present.
constexpr std::uint32_t kUnmapped = 0x80000000u;
// Physical page 3 therefore lies in slice 3 >> 1 = 1, as the second page there. bind() cuts the
// main pool into halves of two pages each, so this shift and that split must change together.
constexpr std::uint32_t kSliceShift = 1;  // two pages a slice
constexpr std::uint32_t kNoRoot = 0xFFFFFFFFu;
// A material record is three words with the packed radiance in the middle one. materials() fills
// the other two with a pattern, so a read at the wrong word or stride gives a wrong radiance.
constexpr std::uint32_t kRecordWords = 3, kRadianceWord = 1;
constexpr float kPi = 3.14159265358979f;

// The page sits above the low 8 bits, so a place in a page must stay below 256. ref(5, 1) is
// 0x501, and named() takes it apart the same way.
constexpr std::uint32_t ref(std::uint32_t page, std::uint32_t cluster) { return (page << 8) | cluster; }

// One authored cluster: vertex positions, and triangles as indices into them. The page images and
// the CPU expansion both start from this, so expected lights never come from bytes the GPU has
// read.
struct Cluster {
  std::vector<Vec3> positions;
  std::vector<std::array<std::uint32_t, 3>> triangles;
};

// `count` triangles in a strip; coordinates are sixteenths, so every edge,
// also scaled by 2, is exact in half precision.
Cluster strip(std::uint32_t count, float lift) {
  Cluster c;
  for (std::uint32_t i = 0; i < count + 2; ++i) {
    // The terms repeat after 2, 3 and 4 vertices, so from the fifth vertex on the strip leaves its
    // first plane and the normals differ along it. Vertex 5 of strip(4, 1.0f) is (1.25, 0.625,
    // 1.125).
    c.positions.push_back({0.25f * static_cast<float>(i), 0.5f * static_cast<float>(i % 2) + 0.0625f * (i % 3),
                           lift + 0.125f * static_cast<float>(i % 4)});
  }
  for (std::uint32_t t = 0; t < count; ++t) {
    // Odd triangles swap their first two vertices, so the winding stays the same along the strip.
    // Triangle 1 is {2, 1, 3}. The order also settles which corner is v0 and which way the
    // expected cone axis points.
    c.triangles.push_back(t % 2 == 0 ? std::array{t, t + 1, t + 2} : std::array{t + 1, t, t + 2});
  }
  return c;
}

// A cluster's bytes in its page: positions, triangles, normals, texture coordinates.
std::uint32_t cluster_bytes(const Cluster& c) {
  // Each vertex takes 24 bytes, 12 of them its position, and each triangle one word. strip(4) has
  // 6 vertices and 4 triangles, so 144 + 16 = 160 bytes. The size covers the normals and texture
  // coordinates too, though write_page leaves those bytes as filler.
  return static_cast<std::uint32_t>(24 * c.positions.size() + 4 * c.triangles.size());
}

// Asks for `count` triangles of one cluster, written to light slots `first` to `first + count -
// 1`. `cluster` is a packed page and place as ref() makes it, not a descriptor index.
struct WorkItem {
  std::uint32_t instance, cluster, first, count;
};

// What one light slot should hold. `found` stays false for a slot that was asked for but has no
// triangle behind it. Such a slot still has its stable id and metadata, and only its light is
// dark.
struct Expected {
  bool found = false;
  Triangle light;
  std::array<std::uint32_t, 2> stable_id{};
  std::array<std::uint32_t, 3> metadata{};
};

struct Instance {
  std::uint32_t node, mesh, flags, first_cluster;
  // The first entry of this instance's pages in the skinned page table. kNoRoot marks an instance
  // read from the main pool, and expand() decides by this field and not by `flags`.
  std::uint32_t skinned_root = kNoRoot;
};

// Holds the authored scene once and gives it out twice: encoded as the words the GPU buffers take,
// and expanded on the CPU as the lights to expect. A change to the data below reaches both sides,
// but the encoders and expand() must keep to the same layout rules.
struct ClusterWorld {
  // The mesh's clusters in descriptor order with their virtual pages; its
  // pages start at 4. A page's clusters follow each other from byte 64 on.
  struct Placed {
    std::uint32_t page;
    Cluster rest;
    // Must have as many vertices and triangles as `rest`: descs() and offset_of() measure `rest`
    // alone, and the posed bytes are written at those same offsets. Only the positions may differ.
    Cluster posed;  // the skinned copy's
  };
  // The order within a page gives a cluster its place, so ref(5, 1) is the fourth entry. The
  // resident clusters have a posed lift that differs from the rest lift, so reading the wrong pool
  // moves the triangles and shows in the light records.
  std::vector<Placed> mesh{{4, strip(4, 1.0f), strip(4, 5.0f)},
                           {4, strip(3, 2.0f), strip(3, 6.0f)},
                           {5, strip(5, 0.0f), strip(5, 3.0f)},
                           {5, strip(2, -1.0f), strip(2, 2.5f)},
                           {6, strip(2, 0.5f), strip(2, 0.5f)}};
  // Turns a virtual page into the page's place in the mesh, which skinned lookups add to the
  // instance's root page. It must equal the lowest page in `mesh`.
  static constexpr std::uint32_t kMeshFirstPage = 4;
  static constexpr std::uint32_t kFirstCluster = 1;  // descriptor 0 is another mesh's
  // Virtual pages 4 and 5 live in physical pages 3 (slice 1) and 0 (slice 0); page 6 is not resident.
  std::vector<std::uint32_t> page_table{kUnmapped, kUnmapped, kUnmapped, kUnmapped, 3, 0, kUnmapped};
  // The skinned copy: the instance's root page 1 plus the page's place in the mesh; only page 5's is mapped.
  std::vector<std::uint32_t> skinned_page_table{kUnmapped, kUnmapped, 1};
  // Instance 1 is on node 2 and instance 3 is on node 3, while node 1 belongs to no instance. An
  // instance index used as a node index would give instance 1 a scale of 5 instead of 2.
  std::vector<Instance> instances{{0, 0, 0, kFirstCluster},
                                  {2, 0, 0, kFirstCluster},
                                  {0, 0xFFFFFFFFu, 0, 0},  // released
                                  {3, 0, 1, kFirstCluster, 1}};
  // Scale and offset per node, and each node's first mesh part (its material).
  std::vector<std::pair<float, Vec3>> nodes{
      {1.0f, {0, 0, 0}}, {5.0f, {9, 9, 9}}, {2.0f, {3, -1, 2}}, {1.0f, {-2, 0, 1}}};
  // Indexed by node, giving an index into `radiance`. Node 0 takes part 2, node 2 part 3 and node
  // 3 part 1. The black part 0 belongs to the node without an instance, so no triangle is dark
  // because of its material.
  std::vector<std::uint32_t> node_parts{2, 0, 3, 1};
  std::vector<Vec3> radiance{{0, 0, 0}, {1, 1, 1}, {2, 1, 0.5f}, {0.25f, 4, 1}};
  // The items fill slots 0 to 24 with no gap and no overlap, each `first` being the sum of the
  // counts before it. A new item has to carry on from there and raise kLights.
  std::vector<WorkItem> work_list{
      {0, ref(4, 0), 0, 4},  {1, ref(5, 1), 4, 2},
      {1, ref(4, 1), 6, 3},  {0, ref(5, 0), 9, 6},  // the cluster has five triangles: slot 14 stays dark
      {1, ref(6, 0), 15, 2},                        // not resident
      {2, ref(4, 0), 17, 1},                        // released
      {9, ref(4, 0), 18, 1},                        // no such instance
      {3, ref(5, 0), 19, 5},                        // from the posed copy; its last two slots lie past the light count
      {0, ref(5, 2), 24, 1},                        // page 5 holds two clusters
  };
  // The sum of the counts in the work list: 4 + 2 + 3 + 6 + 2 + 1 + 1 + 5 + 1. It counts slots, so
  // the dark ones are included.
  static constexpr std::uint32_t kLights = 25;

  // Adds up the sizes of the earlier clusters on the same page, each rounded up to 16 bytes. The
  // second cluster of page 4 starts at 64 + 160 = 224, and that of page 5 at 64 + 192 = 256, since
  // its neighbour's 188 bytes round up.
  std::uint32_t offset_of(std::size_t index) const {
    std::uint32_t at = 64;
    for (std::size_t i = 0; i < index; ++i) {
      if (mesh[i].page == mesh[index].page) at += (cluster_bytes(mesh[i].rest) + 15) / 16 * 16;
    }
    return at;
  }
  // Descriptors: another mesh's, the mesh's, then a third mesh's at a lower page.
  std::vector<std::uint32_t> descs() const {
    // Sixteen words make one descriptor. This first one, on page 9, belongs to another mesh and
    // pushes the tested mesh to descriptor 1, which is what kFirstCluster says.
    std::vector<std::uint32_t> words(16, 0);
    words[0] = 9;
    words[2] = 3 | (1u << 16);
    for (std::size_t i = 0; i < mesh.size(); ++i) {
      std::array<std::uint32_t, 16> d{};
      d[0] = mesh[i].page;
      d[1] = offset_of(i);
      // Vertex count in the low half, triangle count in the high half. The first cluster gives 6 |
      // 4 << 16 = 0x40006.
      d[2] = static_cast<std::uint32_t>(mesh[i].rest.positions.size()) |
             static_cast<std::uint32_t>(mesh[i].rest.triangles.size()) << 16;
      words.insert(words.end(), d.begin(), d.end());
    }
    std::array<std::uint32_t, 16> next{};
    next[0] = 2;
    next[2] = 3 | (1u << 16);
    words.insert(words.end(), next.begin(), next.end());
    return words;
  }
  // Pages of filler with the clusters of virtual page `page` at their offsets, in physical page `physical`.
  void write_page(std::vector<std::uint32_t>& slices, std::uint32_t page, std::uint32_t physical, bool posed) const {
    // Clusters of other virtual pages are passed over but still count in offset_of()'s index, so
    // the byte offsets here are the ones the descriptors carry.
    for (std::size_t i = 0; i < mesh.size(); ++i) {
      if (mesh[i].page != page) continue;
      const Cluster& c = posed ? mesh[i].posed : mesh[i].rest;
      // A word index into the whole pool image. Cluster 0 of page 4 goes to physical page 3 at (3
      // * 131072 + 64) / 4 = 98320. The division is exact because offsets are multiples of 16.
      std::uint32_t at = (physical * kPageBytes + offset_of(i)) / 4;
      for (const Vec3& v : c.positions) {
        for (float x : v) slices[at++] = std::bit_cast<std::uint32_t>(x);
      }
      // Three 8-bit vertex indices in one word, so a cluster may not have more than 256 vertices.
      // Triangle {2, 1, 3} becomes 0x30102.
      for (const auto& t : c.triangles) slices[at++] = t[0] | (t[1] << 8) | (t[2] << 16);
    }
  }
  // The main pool's four physical pages, slice 0 then slice 1.
  std::vector<std::uint32_t> main_pages() const {
    // Four pages of 32768 words. Physical pages 1 and 2 are never written, so a wrong page
    // translation reads the pattern and not plausible geometry.
    std::vector<std::uint32_t> words(4 * kPageBytes / 4, 0x5A5A5A5Au);
    for (std::uint32_t page = 0; page < page_table.size(); ++page) {
      if (page_table[page] != kUnmapped) write_page(words, page, page_table[page], false);
    }
    return words;
  }
  std::vector<std::uint32_t> skinned_pages() const {
    std::vector<std::uint32_t> words(2 * kPageBytes / 4, 0x5A5A5A5Au);
    // Entry 2 is where the skinned instance's root page leads for page 5. Changing that instance's
    // root or kMeshFirstPage means changing this index too.
    write_page(words, 5, skinned_page_table[2], true);
    return words;
  }
  std::vector<std::uint32_t> instance_words() const {
    std::vector<std::uint32_t> words;
    // Five words an instance. 77 fills a word that the CPU expansion has no counterpart for, and a
    // nonzero value there shows if it is taken for one of its neighbours.
    for (const Instance& i : instances) words.insert(words.end(), {i.node, i.mesh, i.flags, 77, i.first_cluster});
    return words;
  }
  std::vector<std::uint32_t> root_pages() const {
    std::vector<std::uint32_t> words;
    // One word an instance, in instance order, with kNoRoot for those that are not skinned.
    for (const Instance& i : instances) words.push_back(i.skinned_root);
    return words;
  }
  std::vector<std::uint32_t> materials() const {
    std::vector<std::uint32_t> words(radiance.size() * kRecordWords, 0xDEADBEEF);
    for (std::size_t p = 0; p < radiance.size(); ++p) {
      words[p * kRecordWords + kRadianceWord] =
          tavik_material_system::pack_rgb9e5(radiance[p][0], radiance[p][1], radiance[p][2]);
    }
    return words;
  }
  std::vector<float> transforms() const {
    std::vector<float> out;
    // Sixteen floats a node, one column after the other: the scale on the diagonal and the offset
    // in the last four. Scale is applied before the offset, as expand() does with `* s + o`.
    for (const auto& [s, o] : nodes) out.insert(out.end(), {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, o[0], o[1], o[2], 1});
    return out;
  }
  std::vector<std::uint32_t> work_words() const {
    std::vector<std::uint32_t> words;
    for (const WorkItem& w : work_list) words.insert(words.end(), {w.instance, w.cluster, w.first, w.count});
    return words;
  }

  // The luminance the kernel decodes from a part's rgb9e5 radiance.
  static float luminance(std::uint32_t packed) {
    // The top five bits are a shared exponent, and each channel is its 9-bit mantissa times
    // 2^(exponent - 24). Part 2, with radiance (2, 1, 0.5), has exponent 17 and mantissas 256, 128
    // and 64, which gives a luminance of about 1.1765.
    const float scale = std::exp2(static_cast<float>(packed >> 27) - 24.0f);
    const float r = static_cast<float>(packed & 0x1FFu) * scale, g = static_cast<float>((packed >> 9) & 0x1FFu) * scale,
                b = static_cast<float>((packed >> 18) & 0x1FFu) * scale;
    return 0.2126f * r + 0.7152f * g + 0.0722f * b;
  }

  // The authored cluster a reference names: the mesh's `place`-th cluster in its page.
  const Placed* named(std::uint32_t cluster_ref) const {
    // Counts down over the clusters of the wanted page. The page test has to come first in the
    // condition, or clusters of other pages would use up the count. ref(5, 1) passes mesh[2] and
    // returns mesh[3], while ref(5, 2) runs out of clusters and returns null. The pointer is into
    // `mesh`.
    std::uint32_t place = cluster_ref & 0xFF;
    for (const Placed& c : mesh) {
      if (c.page == cluster_ref >> 8 && place-- == 0) return &c;
    }
    return nullptr;
  }

  // Walks the work list and fills one entry per requested triangle. The reasons for a dark slot
  // are tested in turn, and each skips only the geometry. The result covers kLights slots, also
  // those a test then leaves past its own light count.
  std::vector<Expected> expand() const {
    std::vector<Expected> out(kLights);
    const std::vector<std::uint32_t> records = materials();
    for (const WorkItem& w : work_list) {
      for (std::uint32_t t = 0; t < w.count; ++t) {
        // at() throws when a work item reaches past kLights, so a work list that no longer fits
        // the constant fails here and not with a stray write.
        Expected& e = out.at(w.first + t);
        // Set before any of the skips below, because dark slots must carry their ids as well. The
        // third triangle of the skinned item, in slot 21, gets {0x500, 0x302}. The triangle number
        // has the low 8 bits, which keeps ids distinct up to 256 triangles per item.
        e.stable_id = {w.cluster, (w.instance << 8) | t};
        e.metadata = {w.instance, w.cluster, t};
        // The range test must come first: instance 9 is beyond the four instances and may not be
        // indexed. A released instance is caught by its mesh, which is no longer 0.
        if (w.instance >= instances.size() || instances[w.instance].mesh != 0) continue;
        const Instance& instance = instances[w.instance];
        const Placed* placed = named(w.cluster);
        if (placed == nullptr) continue;
        const bool skinned = instance.skinned_root != kNoRoot;
        const std::uint32_t page = w.cluster >> 8;
        // Only the chosen table is looked up. For the skinned instance this is entry 1 + 5 - 4 =
        // 2, while page_table.at(5) would give physical page 0 of the main pool.
        const std::uint32_t entry =
            skinned ? skinned_page_table.at(instance.skinned_root + page - kMeshFirstPage) : page_table.at(page);
        const Cluster& cluster = skinned ? placed->posed : placed->rest;
        // The second test gives slot 14 no light: it asks for triangle 5 of a cluster whose
        // triangles are 0 to 4.
        if (entry == kUnmapped || t >= cluster.triangles.size()) continue;
        const auto [s, o] = nodes[instance.node];
        std::array<Vec3, 3> p;
        for (int k = 0; k < 3; ++k) {
          // For slot 6, instance 1 on node 2, vertex 1 of the cluster is (0.25, 0.5625, 2.125) and
          // lands at (3.5, 0.125, 6.25).
          for (int a = 0; a < 3; ++a) p[k][a] = cluster.positions[cluster.triangles[t][k]][a] * s + o[a];
        }
        e.found = true;
        e.light.v0 = p[0];
        for (int a = 0; a < 3; ++a) {
          e.light.edge1[a] = p[1][a] - p[0][a];
          e.light.edge2[a] = p[2][a] - p[0][a];
        }
        // Decoded from the packed record and not from the authored floats, so any rounding by the
        // rgb9e5 format is in the expected value too.
        e.light.luminance = luminance(records[node_parts[instance.node] * kRecordWords + kRadianceWord]);
        e.light.radiance = records[node_parts[instance.node] * kRecordWords + kRadianceWord];
      }
    }
    return out;
  }
  // Each slot's share of the total weight. Dark slots get exactly 0, which expect_draws_follow
  // takes to mean that a single draw of them is a failure. The division needs at least one lit
  // triangle.
  std::vector<double> probabilities() const {
    std::vector<double> weights;
    for (const Expected& e : expand()) weights.push_back(e.found ? testing_lights::weight_of(e.light) : 0.0);
    double total = 0;
    for (double w : weights) total += w;
    for (double& w : weights) w /= total;
    return weights;
  }
};

template <class T>
std::vector<T> cluster_lights_values(const std::shared_ptr<api::Buffer>& buffer) {
  return cdf_shared::view_readback<T>(buffer->mapped_contents());
}

class ClusterLightsGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void TearDown() override {
    // The toggle outlives a single test, and ClusterCdfGpuTest changes it. Without this reset the
    // test without triangles, which expects the default in the hierarchy's constants, would depend
    // on the order in which tests run.
    kMaxTrianglesPerCdf.set(tavik_feature_toggles::Usize{kDefaultMaxTrianglesPerCdf});
    GpuFrameTest::TearDown();
  }
  // Read-back buffers live on the GPU.
  template <class T>
  rg::RenderGraphBuffer upload(rg::RenderGraph& graph, const char* name, const std::vector<T>& data,
                               api::MemoryLocation location = api::MemoryLocation::CpuToGpu) {
    return graph.create_buffer_from_data(rg::DebugName::borrowed(name), location, api::BufferUsage::Storage,
                                         std::span<const T>(data));
  }
  // The contents matter even though shaders write these buffers: counters must start at zero, and
  // the resolve's outputs start from a pattern that shows untouched slots.
  rg::RenderGraphBuffer target(rg::RenderGraph& graph, const char* name, const std::vector<std::uint32_t>& data) {
    return upload(graph, name, data, api::MemoryLocation::GpuOnly);
  }
  // A pool slice, reached through its render handle alone as the cluster passes reach it.
  std::uint32_t slice(const char* name, const std::vector<std::uint32_t>& words) {
    // The graph is given only the raw handle and knows nothing of the buffer, so the fixture has
    // to hold the owning pointer while the frame runs.
    slices_.push_back(device().create_buffer_with_data(
        name, {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage},
        std::as_bytes(std::span(words))));
    return slices_.back()->render_handle().raw();
  }
  // The world's buffers in one frame's graph.
  struct Bound {
    ClusterWorldBindings cluster_world;
    mb::RenderGraphMeshBindings mesh;
    mb::SceneBindings scene;
    mb::SceneBufferBindings transforms;
    rg::RenderGraphBuffer work_list;
  };
  // Uploads the world into `graph` and creates the pool slices anew on each call. The result
  // belongs to that one graph, and a test may move the work list out of it once.
  Bound bind(rg::RenderGraph& graph) {
    const std::vector<std::uint32_t> zero{0};
    // For bindings that have to be filled although these tests put no data of their own in them.
    // Each call makes a separate one-word buffer.
    const auto filler = [&] { return upload(graph, "unused", zero); };
    const std::vector<std::uint32_t> main = world.main_pages();
    const std::size_t half = main.size() / 2;
    // The position in this list is the slice index, so the halves must stay in this order:
    // physical pages 0 and 1, then 2 and 3.
    const std::vector<std::uint32_t> handles{slice("main pool slice 0", {main.begin(), main.begin() + half}),
                                             slice("main pool slice 1", {main.begin() + half, main.end()})};
    const std::vector<std::uint32_t> skinned_handles{slice("skinned pool slice", world.skinned_pages())};
    return Bound{
        .cluster_world = {{upload(graph, "meshlet instance descs", world.instance_words()),
                           upload(graph, "world meshlet cluster descs", world.descs()),
                           upload(graph, "page table", world.page_table), upload(graph, "slice handles", handles),
                           upload(graph, "skinned root pages", world.root_pages()),
                           upload(graph, "skinned slice handles", skinned_handles),
                           upload(graph, "skinned page table", world.skinned_page_table)}},
        .mesh = {.mesh = mb::MeshSlots{.mesh_parts = std::nullopt,
                                       .node_mesh_part_offsets = upload(graph, "node mesh parts", world.node_parts),
                                       .node_selected_lod = filler(),
                                       .mesh_data = filler(),
                                       .previous_mesh_data = filler(),
                                       .node_aabbs = std::nullopt,
                                       .particle_system_properties = std::nullopt,
                                       .mesh_aabbs = std::nullopt}},
        .scene = {.material_setting = 0,
                  .conductor_coefficients = std::nullopt,
                  .material_data = upload(graph, "materials", world.materials()),
                  .extra_material = {},
                  .virtual_texturing = std::nullopt},
        .transforms = {.world = upload(graph, "transforms", world.transforms()),
                       .inverse_transpose = filler(),
                       .previous = std::nullopt},
        .work_list = upload(graph, "Emissive Cluster Work List", world.work_words()),
    };
  }
  std::shared_ptr<api::Pipeline> sampler(const char* name, std::string_view source) {
    // Compiles the test's GLSL against the library's own shader includes, so the draws go through
    // the library's sampling functions and not through a copy in the test.
    return device().create_compute_pipeline(
        name, rg::gpu_testing::vk_support::spirv_asset(rg::gpu_testing::vk_support::compile_glsl(
                  name, "comp", std::string(source), {"-I", TAVIK_TEST_LIGHT_SAMPLING_GLSL.string()})));
  }

  const ClusterWorld world;
  static constexpr EmissiveMaterialLayout kMaterial{.record_words = kRecordWords, .radiance_word = kRadianceWord};
  // Owns the slices behind the raw handles. As a fixture member it is destroyed only after
  // TearDown has run.
  std::vector<std::shared_ptr<api::Buffer>> slices_;
};

// The light words of `e` as the resolve must write them.
std::vector<std::uint32_t> light_words(const Expected& e) {
  // Eight words a light: the geometry in words 0 to 5, the luminance in word 6 and the packed
  // radiance in word 7. A dark slot is all zero, so it has no area and no power.
  if (e.found) return testing_lights::pack({e.light});
  return {0, 0, 0, 0, 0, 0, 0, 0};
}

// Runs the resolve pass alone with a light count two below the number of listed slots, then
// compares each output buffer with the CPU expansion. This checks both the values and that the
// pass stops at the count.
TEST_F(ClusterLightsGpuTest, TheResolveExpandsEveryListedTriangleAsTheCpuDoes) {
  rg::RenderGraph graph = new_graph();
  const Bound bound = bind(graph);
  const std::uint32_t b = ClusterWorld::kLights;
  // The buffers hold every listed slot, but the last two lie past the light count.
  constexpr std::uint32_t kBound = ClusterWorld::kLights - 2;
  // Filled with a pattern so that a slot the kernel leaves alone shows.
  const std::vector<std::uint32_t> stale(b * 15, 0xA5A5A5A5u);
  // Each buffer gets the size of the largest, the bounds with 15 words a light. The smaller
  // records therefore have room to spare, and slots past the count can still be read back.
  rg::RenderGraphBuffer lights = target(graph, "lights", stale), ids = target(graph, "stable ids", stale),
                        metadata = target(graph, "metadata", stale), indices = target(graph, "indices", stale),
                        bounds = target(graph, "bounds", stale);
  // Begins as the empty extent, so the minimum and maximum read back later come from this frame's
  // lights alone.
  rg::RenderGraphBuffer extent =
      target(graph, "extent", std::vector<std::uint32_t>(kLightBvhEmptyExtent.begin(), kLightBvhEmptyExtent.end()));
  record_cluster_light_resolve(graph, shaders(), "resolve",
                               {.cluster_world = &bound.cluster_world,
                                .mesh_bindings = &bound.mesh,
                                .scene_bindings = &bound.scene,
                                .scene_buffers = &bound.transforms,
                                .work_list = &bound.work_list,
                                .num_work_items = static_cast<std::uint32_t>(world.work_list.size()),
                                .material = kMaterial,
                                .slice_shift = kSliceShift},
                               {.lights = &lights,
                                .stable_ids = &ids,
                                .metadata = &metadata,
                                .indices = &indices,
                                .bounds = &bounds,
                                .extent = &extent},
                               kBound);
  std::vector<rg::RenderGraphBuffer> read;
  // The order here fixes the index of each buffer in `contents` below. The handles are moved out,
  // so no pass may use them after this point.
  for (rg::RenderGraphBuffer* buffer : {&lights, &ids, &metadata, &indices, &bounds, &extent}) {
    read.push_back(std::move(*buffer));
  }
  const std::uint64_t readback = graph.enqueue_readback(read, {});
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
  ASSERT_TRUE(contents);
  const auto gpu_lights = cluster_lights_values<std::uint32_t>(contents->buffers[0]);
  const auto gpu_ids = cluster_lights_values<std::uint32_t>(contents->buffers[1]);
  const auto gpu_metadata = cluster_lights_values<std::uint32_t>(contents->buffers[2]);
  const auto gpu_indices = cluster_lights_values<std::uint32_t>(contents->buffers[3]);
  const auto gpu_bounds = cluster_lights_values<float>(contents->buffers[4]);
  const auto gpu_extent = cluster_lights_values<std::uint32_t>(contents->buffers[5]);

  const std::vector<Expected> expected = world.expand();
  // Starts inverted, at plus and minus infinity, so the first lit triangle sets both ends.
  Vec3 lo{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
          std::numeric_limits<float>::infinity()};
  Vec3 hi{-lo[0], -lo[1], -lo[2]};
  for (std::uint32_t i = 0; i < b; ++i) {
    const Expected& e = expected[i];
    const std::string where = "light " + std::to_string(i);
    // Slots 23 and 24 must still hold the pattern, in the lights and in the first word of each
    // other record.
    if (i >= kBound) {
      for (int k = 0; k < 8; ++k) EXPECT_EQ(gpu_lights[i * 8 + k], 0xA5A5A5A5u) << where << " is past the count";
      EXPECT_EQ(gpu_ids[2 * i], 0xA5A5A5A5u) << where;
      EXPECT_EQ(gpu_metadata[3 * i], 0xA5A5A5A5u) << where;
      EXPECT_EQ(gpu_indices[i], 0xA5A5A5A5u) << where;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(gpu_bounds[15 * i]), 0xA5A5A5A5u) << where;
      continue;
    }
    const std::vector<std::uint32_t> words = light_words(e);
    // The geometry is compared bit for bit, which the authored coordinates allow. The luminance in
    // word 6 is a weighted sum that may round differently on the GPU, so it alone gets a
    // tolerance.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(gpu_lights[i * 8 + k], words[k]) << where << " word " << k;
    EXPECT_NEAR(std::bit_cast<float>(gpu_lights[i * 8 + 6]), e.found ? e.light.luminance : 0.0f, 1e-6f) << where;
    EXPECT_EQ(gpu_lights[i * 8 + 7], words[7]) << where << " radiance";
    EXPECT_EQ(gpu_ids[2 * i], e.stable_id[0]) << where;
    EXPECT_EQ(gpu_ids[2 * i + 1], e.stable_id[1]) << where;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(gpu_metadata[3 * i + k], e.metadata[k]) << where;
    // Dark slots are listed as well, so the index list is the identity up to the light count and
    // nothing is compacted.
    EXPECT_EQ(gpu_indices[i], i);

    // Bounds: box, cone axis and spread, falloff, power, three zero words.
    const float* bd = &gpu_bounds[15 * i];
    Vec3 v1{}, v2{}, normal{};
    for (int a = 0; a < 3; ++a) {
      v1[a] = e.light.v0[a] + e.light.edge1[a];
      v2[a] = e.light.v0[a] + e.light.edge2[a];
    }
    const auto& x = e.light.edge1;
    const auto& y = e.light.edge2;
    // Edge 1 cross edge 2, in that order. Swapping them would turn the expected cone axis around.
    normal = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
    const float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    for (int a = 0; a < 3; ++a) {
      const float low = std::min({e.light.v0[a], v1[a], v2[a]}), high = std::max({e.light.v0[a], v1[a], v2[a]});
      EXPECT_EQ(bd[a], low) << where << " axis " << a;
      EXPECT_EQ(bd[3 + a], high) << where << " axis " << a;
      // A dark slot has no normal to divide by its length, so its axis is expected to be (0, 0,
      // 1).
      EXPECT_NEAR(bd[6 + a], e.found ? normal[a] / length : (a == 2 ? 1.0f : 0.0f), 1e-6f) << where;
      // Dark slots have bounds records but must not widen the scene extent.
      if (e.found) {
        lo[a] = std::min(lo[a], low);
        hi[a] = std::max(hi[a], high);
      }
    }
    EXPECT_EQ(bd[9], kPi) << where << ": a triangle emits from both sides";
    EXPECT_NEAR(bd[10], kPi / 2, 1e-6f) << where;
    const double weight = e.found ? testing_lights::weight_of(e.light) : 0.0;
    // The tolerance scales with the weight, so for a dark slot it is 0 and the power must be
    // exactly 0.
    EXPECT_NEAR(bd[11], weight, 1e-5 * weight) << where;
    for (int k = 12; k < 15; ++k) EXPECT_EQ(bd[k], 0.0f) << where;
  }
  for (int a = 0; a < 3; ++a) {
    // The extent is stored as encoded words, which is why it was read back as integers. Each one
    // is decoded before the exact comparison.
    EXPECT_EQ(light_bvh_extent_value(gpu_extent[a]), lo[a]) << "extent minimum " << a;
    EXPECT_EQ(light_bvh_extent_value(gpu_extent[3 + a]), hi[a]) << "extent maximum " << a;
  }
}

// Must be a multiple of 64, because the dispatch divides it by 64: 16384 groups.
constexpr std::uint32_t kCdfSamples = 1 << 20;

// Each invocation hashes its index into two numbers and keeps the top 24 bits of each. Such a
// value is exact in a float, and the largest, 16777215 / 16777216, stays below 1. The draw is
// counted under s.light.y, the triangle's slot. The members of Bindings must follow the order in
// which bind_to_pass and the later write(counts) bind them.
constexpr std::string_view kCdfSampleShader = R"(#version 460
#include "bindless.glsl"
#include "cdf_hierarchy.glsl"
struct Bindings {
  RawBuffer meshLightIndices;
  RawBuffer lightIndices;
  RawBuffer hierarchyConstants;
  RawBuffer cdf;
  RawBuffer maxWeight;
  RawBuffer lights;
  RwRawBuffer counts;
};
)" TAVIK_SAMPLE_SHADER_PROLOGUE R"(  const uint h1 = pcg(i ^ 0x9E3779B9u);
  const uint h2 = pcg(h1 + i);
  const vec2 xi = vec2(float(h1 >> 8u), float(h2 >> 8u)) * (1.0 / 16777216.0);
  CdfHierarchySample s = sampleCdfHierarchy(b.hierarchyConstants, b.cdf, b.lightIndices, xi);
  if (s.valid) rawAtomicAdd(b.counts, s.light.y * 4u, 1u);
}
)";

// Runs the same draws for each number of triangles per CDF in the list below. The expected
// distribution does not depend on that number, so how the hierarchy is split must not show in the
// counts.
class ClusterCdfGpuTest : public ClusterLightsGpuTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ClusterCdfGpuTest, DrawsThroughTheHierarchyFollowTheClusterTriangles) {
  // Set before the hierarchy is built, so that the build uses the test's value.
  kMaxTrianglesPerCdf.set(tavik_feature_toggles::Usize{GetParam()});
  const auto pipeline = sampler("sample_cluster_cdf", kCdfSampleShader);
  rg::RenderGraph graph = new_graph();
  Bound bound = bind(graph);
  // Here the light count is the full 25, so slot 23, the last triangle of the posed copy, is lit
  // and can be drawn, unlike in the resolve test.
  CdfHierarchy hierarchy = CdfHierarchy::build(graph, shaders(),
                                               {.mesh_bindings = &bound.mesh,
                                                .scene_bindings = &bound.scene,
                                                .scene_buffers = &bound.transforms,
                                                .num_triangles = ClusterWorld::kLights,
                                                .cluster_world = &bound.cluster_world,
                                                .emissive_work_list = std::move(bound.work_list),
                                                .num_work_items = static_cast<std::uint32_t>(world.work_list.size()),
                                                .random_seed = 3,
                                                .material = kMaterial,
                                                .slice_shift = kSliceShift});
  const std::vector<std::uint32_t> zeros(ClusterWorld::kLights, 0);
  rg::RenderGraphBuffer counts = target(graph, "sample counts", zeros);
  // `counts` is written last because it is the last member of the shader's Bindings.
  hierarchy.bind_to_pass(rg::PassBuilder(graph, rg::DebugName::borrowed("sample the CDF hierarchy")))
      .write(counts)
      .dispatch(pipeline, kCdfSamples / 64, 1, 1);
  std::vector<rg::RenderGraphBuffer> read;
  read.push_back(std::move(hierarchy.lights));
  read.push_back(std::move(hierarchy.light_indices));
  read.push_back(std::move(counts));
  const std::uint64_t readback = graph.enqueue_readback(read, {});
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
  ASSERT_TRUE(contents);
  const auto lights = cluster_lights_values<std::uint32_t>(contents->buffers[0]);
  const auto slots = cluster_lights_values<std::uint32_t>(contents->buffers[1]);
  const auto drawn = cluster_lights_values<std::uint32_t>(contents->buffers[2]);

  const std::vector<Expected> expected = world.expand();
  for (std::uint32_t i = 0; i < ClusterWorld::kLights; ++i) {
    const std::vector<std::uint32_t> words = light_words(expected[i]);
    // Word 6, the luminance, is left out because it is not compared bit for bit. The resolve test
    // checks it with a tolerance.
    EXPECT_TRUE(std::equal(words.begin(), words.begin() + 6, lights.begin() + 8 * i)) << "light " << i;
    EXPECT_EQ(lights[8 * i + 7], words[7]) << "light " << i;
    // An entry is a pair whose second word is the slot. The sampler counts by that second word, so
    // the counts line up with the expected probabilities.
    EXPECT_EQ(slots[2 * i], 0u) << "slot " << i;
    EXPECT_EQ(slots[2 * i + 1], i) << "slot " << i;
  }
  const std::vector<double> p = world.probabilities();
  testing_lights::expect_draws_follow(drawn, p, kCdfSamples);
}

TEST_F(ClusterLightsGpuTest, WithoutTrianglesTheListedClustersWriteNothingAndNothingIsDrawn) {
  // The work list still names its clusters, but no slot is in range: the resolve must not write past its buffers.
  const auto pipeline = sampler("sample_empty_cluster_cdf", kCdfSampleShader);
  rg::RenderGraph graph = new_graph();
  Bound bound = bind(graph);
  CdfHierarchy hierarchy = CdfHierarchy::build(graph, shaders(),
                                               {.mesh_bindings = &bound.mesh,
                                                .scene_bindings = &bound.scene,
                                                .scene_buffers = &bound.transforms,
                                                .num_triangles = 0,
                                                .cluster_world = &bound.cluster_world,
                                                .emissive_work_list = std::move(bound.work_list),
                                                .num_work_items = static_cast<std::uint32_t>(world.work_list.size()),
                                                .random_seed = 3,
                                                .material = kMaterial,
                                                .slice_shift = kSliceShift});
  EXPECT_FALSE(hierarchy.debug.debug_weights);
  const std::vector<std::uint32_t> zeros(ClusterWorld::kLights, 0);
  rg::RenderGraphBuffer counts = target(graph, "sample counts", zeros);
  // 1024 draws are enough here, since one nonzero counter already fails the test. The pass still
  // runs, and each sample has to come back as not valid.
  hierarchy.bind_to_pass(rg::PassBuilder(graph, rg::DebugName::borrowed("sample the CDF hierarchy")))
      .write(counts)
      .dispatch(pipeline, 1024 / 64, 1, 1);
  std::vector<rg::RenderGraphBuffer> read;
  read.push_back(std::move(hierarchy.hierarchy_constants));
  read.push_back(std::move(counts));
  const std::uint64_t readback = graph.enqueue_readback(read, {});
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
  ASSERT_TRUE(contents);
  // The constants still name the triangles per CDF, with zeros after it. This holds only while the
  // toggle has its default, which TearDown restores.
  EXPECT_EQ(cluster_lights_values<CdfHierarchyConstants>(contents->buffers[0]),
            (std::vector<CdfHierarchyConstants>{{static_cast<std::uint32_t>(kDefaultMaxTrianglesPerCdf), 0, 0}}));
  EXPECT_EQ(cluster_lights_values<std::uint32_t>(contents->buffers[1]), zeros);
}

// Eight a CDF: the 25 slots fill four leaves, within the N * N triangles a hierarchy holds.
INSTANTIATE_TEST_SUITE_P(ClusterSizes, ClusterCdfGpuTest, ::testing::Values(std::size_t{8}, kDefaultMaxTrianglesPerCdf),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           // GoogleTest takes only letters, digits and underscores in these names.
                           // The first case is called N8.
                           return "N" + std::to_string(info.param);
                         });

// 4096 groups of 64 invocations. It must stay above the number of lights, because the first
// invocations also look up the pdfs.
constexpr std::uint32_t kBvhSamples = 1 << 18;

// The first userData0 invocations also look up one light each by its 8-byte stable id and store
// its pdf, or -1 when the table has no such id. Each invocation, those included, then makes one
// draw from a single 24-bit random number.
constexpr std::string_view kBvhSampleShader = R"(#version 460
#include "bindless.glsl"
#include "light_bvh.glsl"
struct Bindings {
  RawBuffer lights;
  RawBuffer stableIds;
  RawBuffer nodes;
  RawBuffer hashTable;
  uint hashCapacity;
  RwRawBuffer counts;
  RwRawBuffer pdfs;
};
)" TAVIK_SAMPLE_SHADER_PROLOGUE R"(  if (i < userData0) {
    const uint leaf = lightBvhFindLeaf(b.hashTable, b.hashCapacity, rawLoad2(b.stableIds, i * 8u));
    const float pdf = leaf == LIGHT_BVH_NONE ? -1.0 : lightBvhLeafPdfByPower(b.nodes, b.hashCapacity, leaf);
    rawStore(b.pdfs, i * 4u, floatBitsToUint(pdf));
  }
  const LightBvhSample s = sampleLightBvhByPower(b.nodes, b.hashCapacity, float(pcg(i ^ 0x9E3779B9u) >> 8u) *
                                                                              (1.0 / 16777216.0));
  if (s.valid) rawAtomicAdd(b.counts, s.light * 4u, 1u);
}
)";

TEST_F(ClusterLightsGpuTest, DrawsThroughTheBvhFollowTheClusterTrianglesFoundByStableId) {
  const auto pipeline = sampler("sample_cluster_bvh", kBvhSampleShader);
  rg::RenderGraph graph = new_graph();
  Bound bound = bind(graph);
  // There is no light list and there are no mesh light bindings, so the tree is built from the
  // emissive clusters alone.
  LightBvh bvh = LightBvh::build(graph, shaders(),
                                 {.mesh_bindings = &bound.mesh,
                                  .scene_bindings = &bound.scene,
                                  .light_list = std::nullopt,
                                  .num_lights = ClusterWorld::kLights,
                                  .mesh_light_bindings = nullptr,
                                  .cluster_world = &bound.cluster_world,
                                  .emissive_work_list = std::move(bound.work_list),
                                  .num_work_items = static_cast<std::uint32_t>(world.work_list.size()),
                                  .scene_buffers = &bound.transforms,
                                  .material = kMaterial,
                                  .slice_shift = kSliceShift});
  const std::vector<std::uint32_t> zeros(ClusterWorld::kLights, 0);
  rg::RenderGraphBuffer counts = target(graph, "sample counts", zeros), pdfs = target(graph, "light pdfs", zeros);
  // `counts` before `pdfs`, as in the shader's Bindings. The push constant is the userData0 that
  // limits the pdf lookups to existing lights.
  bvh.bind_to_pass(rg::PassBuilder(graph, rg::DebugName::borrowed("sample the light BVH")))
      .write(counts)
      .write(pdfs)
      .push_constants({ClusterWorld::kLights})
      .dispatch(pipeline, kBvhSamples / 64, 1, 1);
  std::vector<rg::RenderGraphBuffer> read;
  read.push_back(std::move(bvh.stable_ids));
  read.push_back(std::move(counts));
  read.push_back(std::move(pdfs));
  const std::uint64_t readback = graph.enqueue_readback(read, {});
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
  ASSERT_TRUE(contents);
  const auto ids = cluster_lights_values<std::uint32_t>(contents->buffers[0]);
  const auto drawn = cluster_lights_values<std::uint32_t>(contents->buffers[1]);
  const auto pdf = cluster_lights_values<float>(contents->buffers[2]);

  const std::vector<Expected> expected = world.expand();
  const std::vector<double> p = world.probabilities();
  // Dark slots have an expected pdf of 0 with a tolerance of 1e-7, so a -1 fails for them too:
  // they must be in the hash table although they can never be drawn. For lit triangles the
  // relative part of the tolerance decides.
  for (std::uint32_t i = 0; i < ClusterWorld::kLights; ++i) {
    EXPECT_EQ(ids[2 * i], expected[i].stable_id[0]) << "light " << i;
    EXPECT_EQ(ids[2 * i + 1], expected[i].stable_id[1]) << "light " << i;
    // -1: the stable id is not in the hash table.
    EXPECT_NEAR(pdf[i], p[i], 1e-4 * p[i] + 1e-7) << "light " << i;
  }
  testing_lights::expect_draws_follow(drawn, p, kBvhSamples);
}

}  // namespace
}  // namespace tavik_light_sampling
