// The view culling on the recording graph: the prefix-sum level arithmetic,
// the buckets and their buffers, the binding arrays, and what a scene without
// draws or mesh parts records. The kernels' results are checked on lavapipe.
#include "tavik_rasterization/culling.hpp"

#include <gtest/gtest.h>
#include <tavik_mesh_picker/testing/named_pipelines.hpp>
#include <tavik_render_graph/testing/graph_fakes.hpp>

#include "tavik_rasterization/testing/culling_inputs.hpp"

#include <string>
#include <vector>

namespace tavik_rasterization::culling {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

// Covers the edges of the level arithmetic: exactly one full group, one level, two levels, and
// zero elements.
TEST(PrefixSumLevels, HierarchyLevelsAndScratchFollowTheGroupCounts) {
  struct Case {
    std::uint64_t n;
    PrefixSumLevels want;
  };
  // Each result lists hierarchy words, levels and scratch words. 100 elements make 2 groups, which
  // fit one group above, hence {2, 1, 1}; 262,144 make 4096 and then 64, hence 4160 words on two
  // levels.
  const std::vector<Case> cases{
      {100, {2, 1, 1}}, {10'000, {160, 2, 3}}, {64, {1, 1, 1}}, {262'144, {4160, 2, 64}}, {0, {0, 1, 0}}};
  for (const Case& c : cases) EXPECT_EQ(prefix_sum_levels(c.n), c.want) << c.n;
}

// Records into a graph on a test device, so the tests inspect pass names, bindings and buffer
// sizes without looking at kernel results.
class CullingTest : public ::testing::Test {
 protected:
  // Default cull inputs: no pyramid, no split and an empty label, which is why the expected buffer
  // names have nothing between name and number.
  std::vector<Bucket> cull(std::span<const StageEntry> stages) {
    return prefix_sum_mesh_parts(graph_, depth_, pipelines_, inputs_, view_, {}, stages);
  }
  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& pass : graph_.passes()) names.emplace_back(pass.name.view());
    return names;
  }
  // The first and last stage share a pipeline name on purpose or not, yet get separate buckets, 0
  // to 2 and 15 to 17, because position decides the number. The fourth is masked and takes the
  // feature lookup.
  static std::vector<StageEntry> six_stages() {
    return {{"vbuffer-indirect"},     {"vbuffer-indirect-with-alpha-test"},
            {"alpha-blend-indirect"}, {"particle-alpha-blend-indirect", StageMode::Masked, 1},
            {"decal-indirect"},       {"vbuffer-indirect"}};
  }

  // Members are built in declaration order: the graph needs the device, and the depth texture and
  // scene buffers need the graph.
  rg::testing::TestDevice device_;
  rg::RenderGraph graph_{rg::RenderGraphPersistentStore(device_)};
  tavik_mesh_picker::testing::NamedPipelines pipelines_;
  rg::RenderGraphTexture depth_ =
      graph_.create_texture("depth", rg::TextureDesc::create(rg::TextureDimension::d2(160, 90),
                                                             api::TextureFormat::D32Float, api::TextureUsage::DEPTH));
  testing::CullingInputs scene_{graph_};
  // Refers into scene_, whose inputs hold a reference to the same object, so a test that changes a
  // count here changes what the next cull sees.
  mesh_bindings::IndirectRasterizationBindings& indirect_ = scene_.indirect;
  RasterPassInputs& inputs_ = scene_.inputs;
  std::array<std::byte, 64> view_{};
};

// Six stages are the most that fit, since 6 * 3 permutations use all 18 slots.
TEST_F(CullingTest, SixStagesGiveEighteenBucketsThatFillTheBindingArrays) {
  const std::vector<Bucket> buckets = cull(six_stages());
  ASSERT_EQ(buckets.size(), kBucketSlots);
  EXPECT_EQ(
      pass_names(),
      (std::vector<std::string>{
          "Clear Prefix Sum Scratch", "Compute Mesh Parts Prefix Sum Hierarchy", "Compute Mesh Parts Prefix Sum",
          "Clear Instance Counter Buffers", "Clear MDI Count Buffers", "Cull Instances", "Clear Prefix Sum Scratch",
          "Compute Prefix Hierarchy", "Compute Prefix Sum", "Build Instanced Draw Calls", "Group Instances"}));
  // The constants, then one slot per bucket, none left over.
  EXPECT_EQ(graph_.passes()[3].bindings.size(), 1 + kBucketSlots);
  // 10 = 3 * 3 + 1: the masked stage at permutation 1. Below, 17 = 3 * 5 + 2 is the last stage at
  // its last permutation.
  EXPECT_EQ(buckets[10].pipeline->name(), "particle-alpha-blend-indirect#1");
  EXPECT_EQ(buckets[17].pipeline->name(), "vbuffer-indirect#2");

  // Bucket 7 of D = 100 draw slots and I = 300 instances; one command is 24 bytes.
  const BucketBuffers& seven = *buckets[7].buffers;
  struct Want {
    const rg::RenderGraphBuffer* buffer;
    const char* name;
    std::uint64_t bytes;
    api::BufferUsage usage;
  };
  // Per-draw data is 12 * (100 + 300) = 4800 bytes and the commands 24 * 100 = 2400. 100 slots
  // need 2 hierarchy words and 1 scratch word, so 8 and 4 bytes.
  const std::vector<Want> wants{
      {&seven.count, "MDI Count Buffer 7", 8, api::BufferUsage::IndirectArgs},
      {&seven.instance_counter, "MDI Instance Counter Buffer 7", 400, api::BufferUsage::Storage},
      {&seven.per_draw_data_compacted, "MDI Per Draw Data Compacted 7", 4800, api::BufferUsage::Storage},
      {&seven.indirect_draw_indexed, "MDI Indirect Draw Indexed Buffer 7", 2400, api::BufferUsage::IndirectArgs},
      {&seven.prefix_sum_scratch, "MDI Prefix Sum Scratch 7", 4, api::BufferUsage::Storage},
      {&seven.prefix_sum_hierarchy, "MDI Prefix Sum Hierarchy 7", 8, api::BufferUsage::Storage},
      {&seven.prefix_sum, "MDI Prefix Sum 7", 400, api::BufferUsage::Storage},
  };
  for (const Want& w : wants) {
    EXPECT_EQ(w.buffer->name(), w.name);
    EXPECT_EQ(w.buffer->size_in_bytes(), w.bytes) << w.name;
    EXPECT_EQ(w.buffer->meta_data->desc.usage, w.usage) << w.name;
  }
}

// Disabling a middle stage shows that the stages after it keep their bucket numbers.
TEST_F(CullingTest, ADisabledStageKeepsThreeEmptyBucketsAndGivesNoDraws) {
  std::vector<StageEntry> stages = six_stages();
  stages[2].mode = StageMode::Disabled;
  const std::vector<Bucket> buckets = cull(stages);
  for (std::size_t n = 0; n < buckets.size(); ++n) {
    // Integer division gives the stage back: buckets 6, 7 and 8 belong to stage 2.
    const bool disabled = n / 3 == 2;
    EXPECT_EQ(buckets[n].pipeline == nullptr, disabled) << n;
    EXPECT_EQ(buckets[n].buffers.has_value(), !disabled) << n;
  }
  // Stage 2 is requested although disabled; its buckets are skipped without an error, leaving 0 to
  // 2 and 12 to 14.
  const std::vector<std::uint32_t> stage_indices{0, 2, 4};
  std::vector<std::uint32_t> drawn;
  for (const IndirectDraw& draw : indirect_draw_list(stage_indices, buckets, 100)) {
    drawn.push_back(draw.bucket_index);
    EXPECT_EQ(draw.entry.max_draw_count, 100u);
    EXPECT_EQ(draw.entry.argument_buffer, buckets[draw.bucket_index].buffers->indirect_draw_indexed.handle.current());
  }
  EXPECT_EQ(drawn, (std::vector<std::uint32_t>{0, 1, 2, 12, 13, 14}));
}

// The mesh-part sum is recorded before the stages are looked at, so its three passes remain even
// with no bucket to fill.
TEST_F(CullingTest, EveryStageDisabledRecordsOnlyTheMeshPartPasses) {
  std::vector<StageEntry> stages = six_stages();
  for (StageEntry& stage : stages) stage.mode = StageMode::Disabled;
  cull(stages);
  EXPECT_EQ(pass_names(),
            (std::vector<std::string>{"Clear Prefix Sum Scratch", "Compute Mesh Parts Prefix Sum Hierarchy",
                                      "Compute Mesh Parts Prefix Sum"}));
}

// Either count being 0 is enough to return early, and the caller still gets 18 buckets to index.
TEST_F(CullingTest, NoDrawSlotsOrNoMeshPartsRecordNoCulling) {
  struct Case {
    std::uint64_t draws, parts;
  };
  for (const Case& c : std::vector<Case>{{0, 10'000}, {100, 0}, {0, 0}}) {
    indirect_.draw_count = c.draws;
    indirect_.mesh_part_count = c.parts;
    // The graph is shared by the cases, so each one compares with the pass count just before its
    // own call.
    const std::size_t before = graph_.passes().size();
    const std::vector<Bucket> buckets = cull(six_stages());
    EXPECT_EQ(graph_.passes().size(), before) << c.draws << " " << c.parts;
    ASSERT_EQ(buckets.size(), kBucketSlots);
    for (const Bucket& bucket : buckets) EXPECT_FALSE(bucket.buffers.has_value());
  }
}

// EXPECT_DEATH runs its statement in a child process, so the fixture survives each expected stop.
TEST_F(CullingTest, ContractViolationsStop) {
  // Seven stages make 21 buckets, three more than the binding arrays take; the stop comes when the
  // first clear binds them.
  std::vector<StageEntry> seven = six_stages();
  seven.push_back({"vbuffer-indirect"});
  EXPECT_DEATH(cull(seven), "More resources bound than the limit allows.");
  const std::vector<StageEntry> stages = six_stages();
  // Has to follow the seven-stage check: without bindings that call would stop earlier, with the
  // other message.
  inputs_.indirect.reset();
  EXPECT_DEATH(cull(stages), "Indirect rasterization bindings must exist");
  // Stage 6 starts at bucket 18, beyond the empty bucket list, so the bounds check stops before
  // any bucket is read.
  const std::vector<std::uint32_t> beyond{6};
  EXPECT_DEATH(indirect_draw_list(beyond, {}, 1), "");
}

}  // namespace
}  // namespace tavik_rasterization::culling
