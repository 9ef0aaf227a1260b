// The shadow culling on the recording graph: 4 buckets a view, the 64-slot
// binding arrays, the permutations of the two slots, the passes and their
// dispatch shapes, and what a scene without draws records. The kernels'
// results are checked on lavapipe.
#include "tavik_shadow_mapping/culling.hpp"

#include <gtest/gtest.h>
#include <tavik_mesh_picker/testing/named_pipelines.hpp>
#include <tavik_rasterization/testing/culling_inputs.hpp>
#include <tavik_render_graph/testing/graph_fakes.hpp>

#include <string>
#include <vector>

namespace tavik_shadow_mapping::culling {
namespace {

namespace rg = tavik_render_graph;

// Records the culling into one graph over fakes and never compiles or runs it, so the tests judge
// only the recorded passes and the returned buckets. Each cull call in a test appends to the same
// graph_.
class ShadowCullingTest : public ::testing::Test {
 protected:
  std::vector<ShadowBucket> cull(std::uint32_t views, bool permutation_select = true,
                                 raster_culling::StageMode second = raster_culling::StageMode::Plain) {
    // Two stages with two slots each make a view's 4 buckets, so a bucket sits at 4 * view + 2 *
    // stage + slot. Only the second stage's mode varies.
    const ShadowStages stages{{raster_culling::StageEntry{"opaque-shadows-indirect"},
                               raster_culling::StageEntry{"alpha-tested-shadows-indirect", second}},
                              permutation_select};
    return prefix_sum_mesh_parts(graph_, pipelines_, scene_.inputs, view_data_, views, {&mask_}, stages);
  }
  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& pass : graph_.passes()) names.emplace_back(pass.name.view());
    return names;
  }
  // Returns the first match, which matters because "Clear Prefix Sum Scratch" is recorded twice. A
  // missing name is reported as a failure and the front pass stands in to keep the reference
  // valid, so at least one pass must have been recorded.
  const rg::PassRecord& pass(std::string_view name) const {
    for (const rg::PassRecord& p : graph_.passes()) {
      if (p.name.view() == name) return p;
    }
    ADD_FAILURE() << "no pass " << name;
    return graph_.passes().front();
  }

  // Members initialise in declaration order: the graph needs the device, the scene needs the
  // graph, and the two buffers come from the scene. Keep this order.
  rg::testing::TestDevice device_;
  rg::RenderGraph graph_{rg::RenderGraphPersistentStore(device_)};
  tavik_mesh_picker::testing::NamedPipelines pipelines_;
  tavik_rasterization::testing::CullingInputs scene_{graph_};
  rg::RenderGraphBuffer view_data_ = scene_.buffer("Cascade GPU Data (SDSM)");
  rg::RenderGraphBuffer mask_ = scene_.buffer("receiver mask");
};

TEST_F(ShadowCullingTest, SixteenViewsGiveSixtyFourBucketsThatFillTheBindingArrays) {
  const std::vector<ShadowBucket> buckets = cull(16);
  // 16 views * 4 buckets = 64. This is an ASSERT because buckets[63] is indexed below.
  ASSERT_EQ(buckets.size(), kBucketSlots);
  // Compares the whole list in order, so an added, renamed or moved pass fails here. The scratch
  // is cleared once before each of the two prefix sums.
  EXPECT_EQ(pass_names(),
            (std::vector<std::string>{"Clear Prefix Sum Scratch", "Compute Mesh Parts Prefix Sum Hierarchy",
                                      "Compute Mesh Parts Prefix Sum", "Clear Instance Counter Buffers",
                                      "Clear MDI Count Buffers", "Shadow Cull Instances", "Build Shadow Scan Params",
                                      "Clear Prefix Sum Scratch", "Compute Prefix Hierarchy", "Compute Prefix Sum",
                                      "Build Instanced Draw Calls", "Shadow Group Instances"}));
  // The constants, then one slot per bucket, none left over.
  EXPECT_EQ(pass("Clear MDI Count Buffers").bindings.size(), 1 + kBucketSlots);
  EXPECT_EQ(buckets[63].buffers->mesh_part_to_compact.name(), "Shadow Mesh Part To Compact 63");
  EXPECT_EQ(buckets[63].buffers->count.size_in_bytes(), 8u);
  // 100 draw slots at 24 bytes a command, which is six 32-bit words.
  EXPECT_EQ(buckets[5].buffers->indirect_draw_indexed.size_in_bytes(), 2400u);

  // D = 100 slots: four words a thread, one row of groups per bucket; the
  // cull and group passes one thread per instance (I = 300); the scans from
  // the GPU's arguments.
  struct Shape {
    const char* pass;
    std::uint32_t x, y, z;
  };
  // 100 slots at four words a thread need 25 threads, which one group in x covers; y = 64 is the
  // row per bucket.
  for (const Shape& s : std::vector<Shape>{{"Clear Instance Counter Buffers", 1, 64, 1},
                                           {"Clear MDI Count Buffers", 1, 64, 1},
                                           {"Shadow Cull Instances", 5, 1, 1},
                                           {"Build Shadow Scan Params", 1, 1, 1},
                                           {"Shadow Group Instances", 5, 1, 1}}) {
    // get_if gives null for a pass of another kind, so the ASSERT must come before the counts are
    // read.
    const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&pass(s.pass).kind);
    ASSERT_NE(dispatch, nullptr) << s.pass;
    EXPECT_EQ((std::array{dispatch->x, dispatch->y, dispatch->z}), (std::array{s.x, s.y, s.z})) << s.pass;
  }
  // The group counts come from a buffer at run time, so only the kind of dispatch can be checked
  // here.
  for (const char* name : {"Compute Prefix Hierarchy", "Compute Prefix Sum", "Build Instanced Draw Calls"}) {
    EXPECT_NE(std::get_if<rg::pass_kind::DispatchIndirect>(&pass(name).kind), nullptr) << name;
  }
}

TEST_F(ShadowCullingTest, TheSlotsOfAStageUseTheirOwnPermutationOnlyWhenAskedTo) {
  struct Case {
    bool select;
    std::vector<std::string> names;  // buckets 4 to 7: view 1
  };
  for (const Case& c : std::vector<Case>{{true,
                                          {"opaque-shadows-indirect#0", "opaque-shadows-indirect#1",
                                           "alpha-tested-shadows-indirect#0", "alpha-tested-shadows-indirect#1"}},
                                         {false,
                                          {"opaque-shadows-indirect#1", "opaque-shadows-indirect#1",
                                           "alpha-tested-shadows-indirect#1", "alpha-tested-shadows-indirect#1"}}}) {
    const std::vector<ShadowBucket> buckets = cull(2, c.select);
    ASSERT_EQ(buckets.size(), 8u);
    std::vector<std::string> names;
    // Starting at view 1 also shows that the stage and slot pattern repeats after the first view.
    for (std::size_t n = 4; n < 8; ++n) names.emplace_back(buckets[n].pipeline->name());
    EXPECT_EQ(names, c.names) << c.select;
  }
}

TEST_F(ShadowCullingTest, ADisabledStageKeepsItsBucketsEmptyAndOutOfTheDrawList) {
  const std::vector<ShadowBucket> buckets = cull(4, true, raster_culling::StageMode::Disabled);
  // Slots 2 and 3 of each view belong to the disabled stage. Their buckets stay in the vector
  // without buffers, so the indices of later views do not shift.
  for (std::size_t n = 0; n < buckets.size(); ++n) EXPECT_EQ(buckets[n].buffers.has_value(), n % 4 < 2) << n;
  // View 2 starts at bucket 2 * 4 = 8. The span borrows from buckets, which must outlive it.
  const std::span<const ShadowBucket> cascade(buckets.data() + 8, 4);
  std::vector<std::uint32_t> positions;
  for (const raster_culling::IndirectDraw& draw : indirect_draw_list(cascade, 100)) {
    // The index counts from the start of the span, hence 0 and 1 below rather than 8 and 9.
    positions.push_back(draw.bucket_index);
    EXPECT_EQ(draw.entry.max_draw_count, 100u);
  }
  EXPECT_EQ(positions, (std::vector<std::uint32_t>{0, 1}));
}

TEST_F(ShadowCullingTest, NoDrawSlotsOrNoMeshPartsRecordNoCulling) {
  // Each pair zeroes one count and leaves the other positive, so either zero alone must be enough
  // to skip the culling.
  for (const auto& [draws, parts] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 10}, {100, 0}}) {
    scene_.indirect.draw_count = draws;
    scene_.indirect.mesh_part_count = parts;
    const std::vector<ShadowBucket> buckets = cull(4);
    // Both rounds share the graph, so a pass recorded in the first would also show up in the
    // second.
    EXPECT_TRUE(graph_.passes().empty()) << draws << " " << parts;
    // Callers still get 4 views * 4 buckets, each without buffers.
    ASSERT_EQ(buckets.size(), 16u);
    for (const ShadowBucket& bucket : buckets) EXPECT_FALSE(bucket.buffers.has_value());
  }
}

TEST_F(ShadowCullingTest, SeventeenViewsAndMissingBindingsStop) {
  // 17 * 4 = 68 buckets exceed the 64 slots. The death test runs cull in a child process, so this
  // graph stays unchanged.
  EXPECT_DEATH(cull(17), "17 views need more slots than the descriptor arrays declare");
  // Reset only after the first check, which needs the bindings present so that the view count is
  // the sole reason to stop.
  scene_.inputs.indirect.reset();
  EXPECT_DEATH(cull(4), "Indirect rasterization bindings must exist");
}

}  // namespace
}  // namespace tavik_shadow_mapping::culling
