// Cluster level-of-detail selection on lavapipe (validation and its
// synchronization checks on): a two-level hierarchy (one coarse cluster over
// four fine ones) is selected per instance by the seed, the select-lod passes
// chained by indirect dispatches and the emit pass, and the surviving list,
// its level histogram and the queue counters are read back. A three-level
// hierarchy whose finest group has three parents, in two groups, is selected
// through the page table with the cut's counter block read back: the group
// is descended into once per instance, the repeats are dropped and counted,
// and the counters stay conserved.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tavik_cluster_world/cluster_page_residency.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_virtualized_geometry/lod_selection.hpp"
#include "test_bytes.hpp"

namespace tavik_virtualized_geometry {
namespace {

namespace api = tavik_render_backend_api;

constexpr std::uint32_t kNoGroup = 0xFFFFFFFF;
using testing::kNear;
using testing::view_projection;

struct Cluster {
  std::uint32_t level;
  std::array<float, 4> sphere;
  float error;
  std::uint32_t finer;
};

// The descriptors of `clusters`, all in virtual page 0.
std::vector<std::uint32_t> cluster_descs(const std::vector<Cluster>& clusters) {
  std::vector<std::uint32_t> words(clusters.size() * 16, 0);
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    words[i * 16 + 3] = clusters[i].level;
    std::memcpy(&words[i * 16 + 4], clusters[i].sphere.data(), 16);
    std::memcpy(&words[i * 16 + 8], &clusters[i].error, 4);
    words[i * 16 + 10] = clusters[i].finer;
  }
  return words;
}

// Mesh 1's hierarchy; mesh 0 has no clusters: a descent that read the wrong
// mesh or the wrong word selects nothing.
struct Hierarchy {
  std::vector<Cluster> clusters;
  std::vector<std::uint32_t> group_records;  // first child, child count, 0, 0
  std::vector<std::uint32_t> group_children;
  std::uint32_t levels = 0;
};

// Cluster 0 (level 1): the coarse cluster, error 0.5, refined by group 1;
// clusters 1-4 (level 0): its four fine quarters, error 0, the finest level.
Hierarchy two_levels() {
  return {{{1, {0, 0, 0, 1}, 0.5F, 1},
           {0, {-0.5F, -0.5F, 0, 0.5F}, 0, kNoGroup},
           {0, {0.5F, -0.5F, 0, 0.5F}, 0, kNoGroup},
           {0, {-0.5F, 0.5F, 0, 0.5F}, 0, kNoGroup},
           {0, {0.5F, 0.5F, 0, 0.5F}, 0, kNoGroup}},
          {0, 1, 0, 0, 1, 4, 0, 0},
          {0, 1, 2, 3, 4},
          2};
}

// Group 0 (the root): clusters A = 0 and B = 1 (error 0.5), refined by
// groups 1 {C = 2} and 2 {D = 3, D' = 4} (error 0.25); C, D and D' all name
// group 3 {E = 5..8} (the finest level) as their finer group, so one
// instance's descent reaches group 3 three times: twice from the thread of
// group 2, once from that of group 1. Every sphere is the unit one of radius
// 0.5 at the instance's origin.
Hierarchy shared_finest_group() {
  const std::array<float, 4> sphere{0, 0, 0, 0.5F};
  return {{{2, sphere, 0.5F, 1},
           {2, sphere, 0.5F, 2},
           {1, sphere, 0.25F, 3},
           {1, sphere, 0.25F, 3},
           {1, sphere, 0.25F, 3},
           {0, sphere, 0, kNoGroup},
           {0, sphere, 0, kNoGroup},
           {0, sphere, 0, kNoGroup},
           {0, sphere, 0, kNoGroup}},
          {0, 2, 0, 0, 2, 1, 0, 0, 3, 2, 0, 0, 5, 4, 0, 0},
          {0, 1, 2, 3, 4, 5, 6, 7, 8},
          3};
}

// Instance i sits at node i: node 0 at z = -5, node 1 at z = -500, node 2 at
// x = +1000 beside the view (outside every case's frustum).
const std::vector<std::array<float, 3>> kPlacements{{0, 0, -5}, {0, 0, -500}, {1000, 0, -5}};

using testing::bytes_of;

struct Selection {
  std::set<std::pair<std::uint32_t, std::uint32_t>> surviving;  // (instance, cluster)
  std::uint32_t count = 0;
  std::array<std::uint32_t, 64> histogram{};
  std::array<std::uint32_t, 6> overflow{};
  tavik_cluster_world::CutCounters counters{};  // read back with paging only
};

class LodSelectionGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  // With `paging` the cut follows a page table that maps virtual page 0 (every
  // cluster's) and writes its counter block, which is read back.
  Selection select(const std::array<float, 3>& eye, float error_scale, const Hierarchy& hierarchy,
                   float world_scale = 1.0F, bool paging = false) {
    tavik_render_graph::RenderGraph graph = new_graph();
    const auto storage = [&](const char* name, const std::vector<std::byte>& bytes) {
      return graph.create_buffer_from_bytes(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, bytes);
    };
    std::vector<std::uint32_t> instances;
    std::vector<float> nodes;
    for (std::uint32_t i = 0; i < kPlacements.size(); ++i) {
      // (node, mesh handle, flags, mesh-database value, first cluster): every instance draws mesh 1.
      instances.insert(instances.end(), {i, 1, 0, 0, 0});
      const auto& t = kPlacements[i];
      testing::append_node_transform(nodes, {1, 0, 0, t[0], 0, 1, 0, t[1], 0, 0, 1, t[2]});
    }
    LodSelectionInputs inputs{
        .instance_count = static_cast<std::uint32_t>(kPlacements.size()),
        .cluster_capacity = 64,
        .lod_level_count = hierarchy.levels,
        .instance_descs = storage("meshlet instance descs", bytes_of(instances)),
        .cluster_descs = storage("world meshlet cluster descs", bytes_of(cluster_descs(hierarchy.clusters))),
        .cluster_roots =
            storage("world meshlet cluster roots",
                    bytes_of(std::vector<std::uint32_t>{
                        0, 0, 0, 1, 0, 0, static_cast<std::uint32_t>(hierarchy.clusters.size()), hierarchy.levels})),
        .group_records = storage("world meshlet group records", bytes_of(hierarchy.group_records)),
        .group_children = storage("world meshlet group children", bytes_of(hierarchy.group_children)),
        .root_groups = storage("world meshlet root groups", bytes_of(std::vector<std::uint32_t>{1, 0})),
        .node_transforms = storage("node transforms", bytes_of(nodes)),
    };
    const auto zeros = [](std::size_t bytes) { return std::vector<std::byte>(bytes); };
    std::optional<tavik_render_graph::RenderGraphBuffer> page_table;
    if (paging) {
      page_table = storage("page table", zeros(4));  // page 0 maps to physical page 0
      inputs.page_table = &*page_table;
      inputs.paging = PagingFeedbackBuffers{
          storage("cluster page requests", zeros(64)), storage("cluster page request count", zeros(kCutCounterBytes)),
          storage("cluster page request stamps", zeros(4)), storage("cluster page use ages", zeros(4)),
          storage("cluster page request debug spheres", zeros(16))};
      inputs.view.paging_stamp = 1;
    }
    inputs.view.culling.view_projection = view_projection(eye);
    inputs.view.culling.frustum = Frustum::from_matrix(inputs.view.culling.view_projection);
    inputs.view.culling.camera_position = eye;
    // A 64-pixel-high render at 90 degrees: 32 pixels per world unit at distance 1.
    inputs.view.projection_scale = 32.0F;
    inputs.view.near_distance = kNear;
    inputs.view.lod_error_scale = error_scale;
    inputs.view.cluster_world_scale = world_scale;
    const LodSelectionOutput output = update_instance_state(inputs, shaders(), graph);

    const auto copy = [&](const tavik_render_graph::RenderGraphBuffer& buffer, const char* name) {
      return testing::readable_copy(graph, buffer, name);
    };
    const auto surviving = copy(output.surviving, "surviving read-back");
    const auto count = copy(output.surviving_count, "count read-back");
    const auto histogram = copy(output.histogram, "histogram read-back");
    const auto overflow = copy(output.overflow, "overflow read-back");
    std::vector<tavik_render_graph::RenderGraphHandle> read{surviving.handle.current(), count.handle.current(),
                                                            histogram.handle.current(), overflow.handle.current()};
    if (paging) read.push_back(copy(inputs.paging->request_count, "counter read-back").handle.current());
    const std::uint64_t id = graph.readback_handles(read, {});
    const auto contents = run_and_read_back(tavik_render_graph::compile(std::move(graph)), id);
    Selection selection;
    if (!contents) {
      ADD_FAILURE() << "no read-back";
      return selection;
    }
    const auto words = [&](std::size_t at) { return testing::readback_words(*contents, at); };
    const auto list = words(0);
    selection.count = words(1).at(0);
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(selection.count, 64); ++i) {
      selection.surviving.insert({list.at(i * 2), list.at(i * 2 + 1)});
    }
    const auto bins = words(2);
    std::copy_n(bins.begin(), 64, selection.histogram.begin());
    const auto counters = words(3);
    std::copy_n(counters.begin(), 6, selection.overflow.begin());
    if (paging) {
      const auto cut = words(4);
      std::copy_n(cut.begin(), selection.counters.size(), selection.counters.begin());
    }
    return selection;
  }
};

// The coarse cluster's error (0.5) projects to 0.5 x 32 / (d - 1) pixels at
// distance d: above one pixel nearer than 17 units, so it is refined there.
// The error scale is the tolerance in pixels, the live view's times the
// cluster world's (4 pixels for instance 0 at the origin, 0.032 for
// instance 1).
TEST_F(LodSelectionGpuTest, CoarseClustersFromFarAndFineOnesNear) {
  using Set = std::set<std::pair<std::uint32_t, std::uint32_t>>;
  const Set fine0{{0, 1}, {0, 2}, {0, 3}, {0, 4}};
  const Set fine1{{1, 1}, {1, 2}, {1, 3}, {1, 4}};
  struct Case {
    const char* name;
    std::array<float, 3> eye;
    float error_scale;
    float world_scale;
    Set expected;
  };
  const std::vector<Case> cases{
      {"camera at the origin: instance 0 near, instance 1 far",
       {0, 0, 0},
       1.0F,
       1.0F,
       [&] {
         Set s = fine0;
         s.insert({1, 0});
         return s;
       }()},
      {"camera 8 units before instance 1: it is fine, instance 0 behind the camera is culled",
       {0, 0, -492},
       1.0F,
       1.0F,
       fine1},
      {"a large error scale keeps both coarse", {0, 0, 0}, 8.0F, 1.0F, Set{{0, 0}, {1, 0}}},
      {"the cluster world's scale multiplies the live one", {0, 0, 0}, 0.5F, 16.0F, Set{{0, 0}, {1, 0}}},
      {"a small error scale refines both",
       {0, 0, 0},
       0.01F,
       1.0F,
       [&] {
         Set s = fine0;
         s.insert(fine1.begin(), fine1.end());
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Selection selection = select(c.eye, c.error_scale, two_levels(), c.world_scale);
    EXPECT_EQ(selection.count, c.expected.size());
    EXPECT_EQ(selection.surviving, c.expected);
    // Survivors per level: the fine ones at level 0, the coarse ones at level 1.
    std::array<std::uint32_t, 2> levels{};
    for (const auto& [instance, cluster] : c.expected) ++levels[cluster == 0 ? 1 : 0];
    EXPECT_EQ(selection.histogram[0], levels[0]);
    EXPECT_EQ(selection.histogram[1], levels[1]);
    // Nothing refused; three instances seeded; the peak survivor count is the list's length.
    EXPECT_EQ(selection.overflow[0] + selection.overflow[1] + selection.overflow[2], 0u);
    EXPECT_EQ(selection.overflow[3], 3u);
    EXPECT_EQ(selection.overflow[5], c.expected.size());
  }
}

// From the origin the instances lie 4.5 (instance 0), 499.5 (instance 1)
// and 999.5 (instance 2, outside the frustum) units from their spheres'
// nearest points, so A and B project 0.5 x 32 / d pixels (3.6, 0.032,
// 0.016) and C, D, D' half that (1.8, 0.016, 0.008). Each instance that
// takes C, D and D' down pushes group 3 once and drops the other two.
TEST_F(LodSelectionGpuTest, ASharedGroupIsDescendedOncePerInstanceAndTheRepeatsAreCounted) {
  namespace cw = tavik_cluster_world;
  using Set = std::set<std::pair<std::uint32_t, std::uint32_t>>;
  const auto of = [](std::uint32_t instance, std::initializer_list<std::uint32_t> clusters) {
    Set s;
    for (const std::uint32_t cluster : clusters) s.insert({instance, cluster});
    return s;
  };
  const auto joined = [](Set a, const Set& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    float error_scale;
    Set expected;
    std::uint32_t dropped;   // repeated descents into group 3
    std::uint32_t children;  // groups pushed below the roots
  };
  const std::vector<Case> cases{
      {"instance 0 goes down to group 3 through both parent groups", 1.0F, joined(of(0, {5, 6, 7, 8}), of(1, {0, 1})),
       2, 3},
      {"instance 0 stops at C, D and D'", 3.0F, joined(of(0, {2, 3, 4}), of(1, {0, 1})), 0, 2},
      {"instances 0 and 1 both reach group 3, each once; instance 2 stops a level above", 0.01F,
       joined(of(0, {5, 6, 7, 8}), of(1, {5, 6, 7, 8})), 4, 8},
      {"nothing goes down", 8.0F, joined(of(0, {0, 1}), of(1, {0, 1})), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Selection selection = select({0, 0, 0}, c.error_scale, shared_finest_group(), 1.0F, true);
    // Each survivor once: without the dedup group 3's clusters came three times.
    EXPECT_EQ(selection.count, c.expected.size());
    EXPECT_EQ(selection.surviving, c.expected);
    const cw::CutCounters& counters = selection.counters;
    EXPECT_EQ(counters[cw::kDedupDropped], c.dropped);
    EXPECT_EQ(counters[cw::kChildren], c.children);
    EXPECT_EQ(counters[cw::kDrawn], c.expected.size());
    // Three roots seeded, every entry pushed popped once.
    EXPECT_EQ(counters[cw::kRootsWritten], 3u);
    EXPECT_EQ(counters[cw::kPops], 3u + c.children);
    EXPECT_EQ(cw::conservation_violations(counters), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tavik_virtualized_geometry
