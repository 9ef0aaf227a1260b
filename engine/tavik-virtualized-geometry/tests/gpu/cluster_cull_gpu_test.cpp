// The single-phase cluster cull on lavapipe (validation and its
// synchronization checks on): a surviving list of two instances of one
// six-cluster mesh is culled against the frustum and the projected-size
// threshold, and the drawable list and its mesh-task record read back equal
// a CPU reference of the same tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_virtualized_geometry/cluster_cull.hpp"
#include "tavik_virtualized_geometry/toggles.hpp"
#include "test_bytes.hpp"

namespace tavik_virtualized_geometry {
namespace {

namespace api = tavik_render_backend_api;
using testing::bytes_of;
using testing::view_projection;

using CullEntry = std::pair<std::uint32_t, std::uint32_t>;  // (instance, cluster)

// Mesh-space spheres: in view; far outside; across the right plane at
// instance scale 1 only; just outside it; behind the eye; tiny.
constexpr std::array<std::array<float, 4>, 6> kSpheres{
    {{0, 0, 0, 0.5F}, {30, 0, 0, 0.5F}, {5.4F, 0, 0, 0.5F}, {6, 0, 0, 0.5F}, {0, 0, 10, 0.5F}, {0, 0, 0, 0.001F}}};
// Both instances sit 5 units in front of the eye; the second is twice as large.
constexpr std::array<float, 2> kScales{1, 2};
constexpr float kDepth = -5;
constexpr float kProjectionScale = 32;

// Applies the same uniform scale and z translation that cull() writes as node transforms, radius
// included: instance 1, cluster 2 becomes centre (10.8, 0, -5) with radius 1.
std::array<float, 4> cull_test_sphere(std::uint32_t instance, std::uint32_t cluster) {
  const auto& s = kSpheres[cluster];
  const float k = kScales[instance];
  return {s[0] * k, s[1] * k, s[2] * k + kDepth, s[3] * k};
}

// The cull's rules on the CPU.
std::set<CullEntry> reference(const std::vector<CullEntry>& surviving, bool lod_flag, float threshold) {
  const Frustum frustum = Frustum::from_matrix(view_projection({0, 0, 0}));
  std::set<CullEntry> kept;
  for (const auto& [instance, cluster] : surviving) {
    const auto s = cull_test_sphere(instance, cluster);
    bool inside = true;
    // A sphere is out only when it lies wholly behind some plane, so one that straddles a plane
    // stays.
    for (const auto& p : frustum.planes) inside &= p[0] * s[0] + p[1] * s[1] + p[2] * s[2] + p[3] >= -s[3];
    // The flag gates the frustum test alone; the size test below runs either way.
    if (lod_flag && !inside) continue;
    // Distance to the sphere's nearest point, floored so that an eye inside the sphere gives
    // neither a zero nor a negative divisor. For instance 0, cluster 0 scores 0.5 * 32 / 4.5,
    // about 3.6, and cluster 5 about 0.006, so a threshold of 1 drops only the latter of the two.
    const float distance = std::max(std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) - s[3], 1e-6F);
    if (threshold > 0 && s[3] * kProjectionScale / distance < threshold) continue;
    kept.insert({instance, cluster});
  }
  return kept;
}

// What one cull read back. The set hides repeats, so `entries` keeps the list's own count for the
// tests to compare with.
struct Culled {
  std::set<CullEntry> drawables;
  std::array<std::uint32_t, 4> args{};
  std::size_t entries = 0;
};

class ClusterCullGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  // The toggles outlive a test, and the count test relies on these values without setting them, so
  // they are put back here.
  void TearDown() override {
    kCullLodFlag.set(true);
    kCullThreshold.set(0.0F);
    GpuFrameTest::TearDown();
  }

  // `count` may pass the list's length, as it does when selection refused entries.
  Culled cull(const std::vector<CullEntry>& surviving, std::uint32_t count) {
    tavik_render_graph::RenderGraph graph = new_graph();
    const auto storage = [&](const char* name, const std::vector<std::byte>& bytes) {
      return graph.create_buffer_from_bytes(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, bytes);
    };
    // Sixteen words per descriptor, with the bounding sphere in words 4 to 7; the rest stay zero.
    std::vector<std::uint32_t> descs(kSpheres.size() * 16, 0);
    for (std::size_t i = 0; i < kSpheres.size(); ++i) std::memcpy(&descs[i * 16 + 4], kSpheres[i].data(), 16);
    std::vector<float> nodes;
    for (const float k : kScales) testing::append_node_transform(nodes, {k, 0, 0, 0, 0, k, 0, 0, 0, 0, k, kDepth});
    std::vector<std::uint32_t> list;
    for (const auto& [instance, cluster] : surviving) list.insert(list.end(), {instance, cluster});
    const auto unused = [&](const char* name) { return storage(name, bytes_of(std::vector<std::uint32_t>{0})); };
    const ClusterBindings clusters{
        // (node, mesh handle, flags, mesh-database value, first cluster); the
        // handle and value differ from the first cluster so a misread word shows.
        storage("meshlet instance descs", bytes_of(std::vector<std::uint32_t>{0, 3, 0, 2, 0, 1, 3, 0, 2, 0})),
        storage("world meshlet cluster descs", bytes_of(descs)),
        unused("pool page table"),
        unused("pool page data handles"),
        unused("skinned root pages"),
        unused("skinned page table"),
        unused("skinned pool page table"),
    };
    ClusterCullInputs inputs{
        .culling = {},
        .projection_scale = kProjectionScale,
        .cluster_capacity = 64,
        .clusters = &clusters,
        .surviving = storage("meshlet cluster surviving", bytes_of(list)),
        .surviving_count = storage("meshlet cluster surviving count", bytes_of(std::vector<std::uint32_t>{count})),
        .node_transforms = storage("node transforms", bytes_of(nodes)),
    };
    inputs.culling.view_projection = view_projection({0, 0, 0});
    // Built from the same matrix as the reference's frustum, so both sides test the same planes.
    inputs.culling.frustum = Frustum::from_matrix(inputs.culling.view_projection);
    const DrawableList output = cull_clusters(inputs, shaders(), graph);

    const auto copy = [&](const tavik_render_graph::RenderGraphBuffer& buffer, const char* name) {
      return testing::readable_copy(graph, buffer, name);
    };
    const auto drawables = copy(output.drawables, "drawable read-back");
    const auto args = copy(output.args, "args read-back");
    // The order here fixes the read-back indices: the drawables are words(0), the record words(1).
    // The id must be taken before compile, which consumes the graph.
    const std::uint64_t id = graph.readback_handles({drawables.handle.current(), args.handle.current()}, {});
    const auto contents = run_and_read_back(tavik_render_graph::compile(std::move(graph)), id);
    Culled culled;
    if (!contents) {
      // An empty result is just what the count test expects, so a missing read-back has to be
      // reported as a failure here.
      ADD_FAILURE() << "no read-back";
      return culled;
    }
    const auto words = [&](std::size_t at) { return testing::readback_words(*contents, at); };
    const auto entries = words(0);
    std::copy_n(words(1).begin(), 4, culled.args.begin());
    // Held to the cluster capacity of 64 given to the cull, so an oversized count cannot drive the
    // loop past that many entries.
    culled.entries = std::min<std::uint32_t>(culled.args[0], 64);
    for (std::size_t i = 0; i < culled.entries; ++i)
      culled.drawables.insert({entries.at(i * 2), entries.at(i * 2 + 1)});
    return culled;
  }
};

std::vector<CullEntry> every_cluster_of_both_instances() {
  std::vector<CullEntry> all;
  for (std::uint32_t instance = 0; instance < kScales.size(); ++instance) {
    for (std::uint32_t cluster = 0; cluster < kSpheres.size(); ++cluster) all.push_back({instance, cluster});
  }
  return all;
}

TEST_F(ClusterCullGpuTest, DrawablesAreTheClustersInTheFrustumAboveTheThreshold) {
  const auto surviving = every_cluster_of_both_instances();
  struct Row {
    bool lod_flag;
    float threshold;
    std::set<CullEntry> expected;
  };
  // With the frustum test on, cluster 2 stays for instance 0 only, since doubling moves its centre
  // from x 5.4 to 10.8. A threshold of 1 then drops the tiny cluster 5 of both instances. With the
  // flag off and the threshold 0, all twelve pairs stay.
  const Row rows[] = {
      {true, 0.0F, {{0, 0}, {0, 2}, {0, 5}, {1, 0}, {1, 5}}},
      {true, 1.0F, {{0, 0}, {0, 2}, {1, 0}}},
      {false, 0.0F, std::set<CullEntry>(surviving.begin(), surviving.end())},
  };
  for (const Row& row : rows) {
    kCullLodFlag.set(row.lod_flag);
    kCullThreshold.set(row.threshold);
    // Checks the reference against the hand-written set first, so a disagreement between them
    // stops the test before this row's cull runs.
    ASSERT_EQ(reference(surviving, row.lod_flag, row.threshold), row.expected);
    const Culled culled = cull(surviving, static_cast<std::uint32_t>(surviving.size()));
    EXPECT_EQ(culled.drawables, row.expected) << row.lod_flag << " " << row.threshold;
    EXPECT_EQ(culled.entries, row.expected.size());
    const auto n = static_cast<std::uint32_t>(row.expected.size());
    EXPECT_EQ(culled.args, (std::array<std::uint32_t, 4>{n, n, 1, 1}));
  }
}

TEST_F(ClusterCullGpuTest, ACountPastTheListReadsOnlyTheList) {
  // All three entries lie outside the frustum, so nothing may survive. An entry read as zeros past
  // the list would mean instance 0, cluster 0, which is in view and would appear among the
  // drawables.
  const std::vector<CullEntry> surviving{{0, 1}, {1, 3}, {0, 4}};
  const Culled culled = cull(surviving, 40);
  EXPECT_TRUE(culled.drawables.empty());
  // With nothing kept the record is all zeros, unlike the {n, n, 1, 1} of a non-empty list.
  EXPECT_EQ(culled.args, (std::array<std::uint32_t, 4>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace tavik_virtualized_geometry
