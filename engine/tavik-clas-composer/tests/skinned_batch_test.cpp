/*
 * Checks how plan_skinned_clas_batch turns a list of skinned instances into one batch plan:
 * cluster ranges, dispatch groups, pool addresses, fill records and the decision to rebuild or
 * keep resources. The tests fill a FakeMeshes map, build instances with the helper below and
 * compare the returned plan with worked values. SkinnedClasBatchState carries the key of the last
 * batch from call to call, so a test that reuses one state depends on the order of its calls. The
 * byte layout of a fill record is checked apart from planning, through pack.
 */
#include <gtest/gtest.h>

#include <map>

#include "skinned_meshes.hpp"
#include "tavik_clas_composer/skinned_batch.hpp"
#include "tavik_clas_composer/toggles.hpp"

namespace tavik_clas_composer {
namespace {

using testing::FakeMeshes;

// One slice here against three in the main pool, with no address repeated, so a comparison of
// pool_addresses also proves the order: the skinned slice first, then the main slices.
const SkinnedPoolView kSkinnedPool{"Meshlet Skinned Cluster Pool 0", {0xA000}};
const SkinnedPoolView kMainPool{"Meshlet Cluster Pool", {0x1000, 0x2000, 0x3000}};

// The handle is derived from the mesh, so mesh 1 gives 41. That differs from the tier handles used
// below and shows whether a record took its source from the instance or from a tier.
SkinnedClasInstance instance(std::uint32_t mesh, std::uint64_t slot) {
  return {.source_handle = 40 + mesh, .instance_slot = slot, .mesh = mesh, .fill_parameters = {7, 9}};
}

TEST(SkinnedBatch, TwoInstancesOfAHundredClustersShareOneBatch) {
  FakeMeshes meshes;
  meshes.entries[2].cluster_count = 100;
  SkinnedClasBatchState state;
  const std::vector<SkinnedClasInstance> instances{instance(2, 11), instance(2, 12)};
  const SkinnedClasBatchPlan plan = plan_skinned_clas_batch(meshes, state, instances, kSkinnedPool, kMainPool);
  EXPECT_EQ(plan.total_clusters, 200u);
  // A range is slot, first cluster, count. The second instance starts at 100, where the first one
  // ends.
  EXPECT_EQ(plan.ranges, (std::vector<SkinnedClasRange>{{11, 0, 100}, {12, 100, 100}}));
  // 200 clusters at 64 per group need 3.125 groups, rounded up to 4.
  EXPECT_EQ(plan.groups, (std::array<std::uint32_t, 3>{4, 1, 1}));
  EXPECT_EQ(plan.constants, (std::array<std::uint32_t, 2>{200, 2}));
  EXPECT_EQ(plan.pool_addresses, (std::vector<std::uint64_t>{0xA000, 0x1000, 0x2000, 0x3000}));
  // The state is new, so resources have to be built but there are no earlier ones to retire.
  EXPECT_TRUE(plan.rebuild);
  EXPECT_FALSE(plan.retire_previous);
  EXPECT_EQ(plan.names.storage, "SkinnedCLAS-storage[batch x2]");
  EXPECT_EQ(plan.names.src_infos_count, "SkinnedCLAS-src_infos_count[batch x2]");
  EXPECT_EQ(plan.build_flags, kBuildFastBuild);
}

TEST(SkinnedBatch, GroupsCoverEveryClusterInSixtyFours) {
  struct Case {
    std::uint32_t clusters, groups;
  };
  // Values on both sides of a multiple of 64 catch a wrong rounding: 64 still fits one group, 65
  // needs a second.
  for (const Case& c : {Case{1, 1}, Case{64, 1}, Case{65, 2}, Case{128, 2}, Case{129, 3}}) {
    FakeMeshes meshes;
    meshes.entries[0].cluster_count = c.clusters;
    SkinnedClasBatchState state;
    const std::vector<SkinnedClasInstance> instances{instance(0, 0)};
    EXPECT_EQ(plan_skinned_clas_batch(meshes, state, instances, kSkinnedPool, kMainPool).groups[0], c.groups)
        << c.clusters;
  }
}

TEST(SkinnedBatch, InstancesWithoutClustersAreSkippedAndAnEmptyBatchRecordsNothing) {
  FakeMeshes meshes;
  meshes.entries[0].cluster_count = 0;
  // The mesh has 5 clusters but its only tier lists none. With that tier selected the instance
  // must count as empty, not fall back to the whole mesh.
  meshes.entries[1] = {.cluster_count = 5, .micromaps = std::nullopt, .tiers = {SkinnedTier{{}, 77}}, .clusters = {}};
  meshes.entries[3].cluster_count = 3;
  SkinnedClasBatchState state;
  struct Case {
    std::string name;
    std::vector<SkinnedClasInstance> instances;
  };
  SkinnedClasInstance empty_tier = instance(1, 5);
  empty_tier.tier_selected = true;
  // Mesh 9 has no entry, so the lookup returns null. The cases share one state, whose key must
  // stay unset throughout because an empty batch leaves no trace in it.
  for (const Case& c :
       {Case{"zero clusters", {instance(0, 1)}}, Case{"vacant mesh", {instance(9, 2)}},
        Case{"empty tier", {empty_tier}}, Case{"empty tier and zero clusters", {empty_tier, instance(0, 3)}}}) {
    const SkinnedClasBatchPlan plan = plan_skinned_clas_batch(meshes, state, c.instances, kSkinnedPool, kMainPool);
    EXPECT_TRUE(plan.empty()) << c.name;
    EXPECT_EQ(plan.groups[0], 0u) << c.name;
    EXPECT_FALSE(state.key.has_value()) << c.name;
  }
  const std::vector<SkinnedClasInstance> mixed{instance(0, 1), instance(3, 4)};
  const SkinnedClasBatchPlan plan = plan_skinned_clas_batch(meshes, state, mixed, kSkinnedPool, kMainPool);
  // The skipped instance takes no room: slot 4 starts at cluster 0.
  EXPECT_EQ(plan.ranges, (std::vector<SkinnedClasRange>{{4, 0, 3}}));
}

TEST(SkinnedBatch, ResourcesAreKeptWhileTheShapeHoldsAndRetiredWhenItChanges) {
  FakeMeshes meshes;
  meshes.entries[1] = {.cluster_count = 10,
                       .micromaps = std::nullopt,
                       .tiers = {SkinnedTier{{0, 1, 2, 3}, 50}, SkinnedTier{{4, 5, 6, 7}, 51}, SkinnedTier{{8, 9}, 52}},
                       .clusters = {}};
  SkinnedClasBatchState state;
  SkinnedClasInstance tiered = instance(1, 3);
  tiered.tier_selected = true;
  struct Step {
    std::uint32_t tier;
    bool rebuild, retire;
    std::uint32_t count, source;
  };
  // The steps share one state and must run in this order. Tier 1 has 4 clusters like tier 0, so
  // resources stay although the source changes from 50 to 51. Tier 2 has 2, which forces a rebuild
  // and retires the old set. Tier 7 is past the three tiers, so all 10 clusters are used with the
  // instance's own handle, 41.
  for (const Step& step : {Step{0, true, false, 4, 50}, Step{0, false, false, 4, 50},
                           Step{1, false, false, 4, 51},  // another tier, same cluster count
                           Step{2, true, true, 2, 52}, Step{7, true, true, 10, 41}}) {  // out of range: whole mesh
    tiered.selected_tier = step.tier;
    const std::vector<SkinnedClasInstance> instances{tiered};
    const SkinnedClasBatchPlan plan = plan_skinned_clas_batch(meshes, state, instances, kSkinnedPool, kMainPool);
    EXPECT_EQ(plan.rebuild, step.rebuild) << step.tier;
    EXPECT_EQ(plan.retire_previous, step.retire) << step.tier;
    // Stops the test here on a wrong size, since the next checks index element 0.
    ASSERT_EQ(plan.fill_records.size(), 1u);
    EXPECT_EQ(plan.fill_records[0].cluster_count, step.count) << step.tier;
    EXPECT_EQ(plan.fill_records[0].source_handle, step.source) << step.tier;
  }
}

TEST(SkinnedBatch, MicromapFieldsFollowTheToggle) {
  FakeMeshes meshes;
  meshes.entries[0] = {
      .cluster_count = 2,
      .micromaps =
          OpacityMicromapData{
              .first_address = 0x11110000, .second_address = 0x22220000, .handle_buffer = 6, .parameter = 0x33},
      .tiers = {},
      .clusters = {}};
  const std::vector<SkinnedClasInstance> instances{instance(0, 0)};
  for (const bool allowed : {true, false}) {
    kAllowClusterOpacityMicromaps.set(allowed);
    SkinnedClasBatchState state;
    const SkinnedClasBatchPlan plan = plan_skinned_clas_batch(meshes, state, instances, kSkinnedPool, kMainPool);
    ASSERT_EQ(plan.fill_records.size(), 1u);
    const SkinnedClasFillRecord& record = plan.fill_records[0];
    EXPECT_EQ(plan.build_flags, allowed ? kBuildFastBuild | kBuildAllowClusterOpacityMicromaps : kBuildFastBuild);
    // With the toggle off the handle becomes kNoBindlessHandle, while the parameter and addresses
    // become 0.
    EXPECT_EQ(record.micromap_handle_buffer, allowed ? 6u : kNoBindlessHandle);
    EXPECT_EQ(record.micromap_parameter, allowed ? 0x33u : 0u);
    EXPECT_EQ(record.micromap_first_address, allowed ? 0x11110000u : 0u);
    EXPECT_EQ(record.micromap_second_address, allowed ? 0x22220000u : 0u);
  }
  // The toggle outlives this test and the last pass left it false, so it is set to true again for
  // tests that run later.
  kAllowClusterOpacityMicromaps.set(true);
}

TEST(SkinnedBatch, FillRecordIsFortyEightLittleEndianBytes) {
  const SkinnedClasFillRecord record{.first_cluster = 0x01020304,
                                     .cluster_count = 5,
                                     .fill_parameters = {6, 7},
                                     .source_handle = 8,
                                     .micromap_handle_buffer = 9,
                                     .micromap_parameter = 10,
                                     .micromap_first_address = 0x1112131415161718,
                                     .micromap_second_address = 0x2122232425262728};
  const auto bytes = pack(record);
  // Rebuilds a word from its bytes, lowest first, whatever the host's byte order. The casts come
  // before the shifts so the top byte is shifted as unsigned.
  const auto word = [&](std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
  };
  EXPECT_EQ(bytes[0], 0x04);
  EXPECT_EQ(bytes[3], 0x01);
  const std::vector<std::uint32_t> words{word(4),  word(8),  word(12), word(16), word(20), word(24),
                                         word(28), word(32), word(36), word(40), word(44)};
  // The 0 is the padding word at offset 28, which puts the first 64-bit address at offset 32.
  // Addresses are stored low half first, so 0x1112131415161718 reads as 0x15161718, then
  // 0x11121314.
  EXPECT_EQ(words, (std::vector<std::uint32_t>{5, 6, 7, 8, 9, 10, 0, 0x15161718, 0x11121314, 0x25262728, 0x21222324}));
}

TEST(SkinnedBatch, APoolOfMoreThanOneSliceBuildsNothing) {
  FakeMeshes meshes;
  meshes.entries[0].cluster_count = 4;
  SkinnedClasBatchState state;
  const std::vector<SkinnedClasInstance> instances{instance(0, 0)};
  // Only the skinned pool is limited to one slice; the main pool passed below still has three. The
  // instance has 4 clusters, so the empty plan comes from the pool alone.
  const SkinnedPoolView wide{"Meshlet Skinned Cluster Pool 1", {0xA000, 0xB000}};
  EXPECT_TRUE(plan_skinned_clas_batch(meshes, state, instances, wide, kMainPool).empty());
  EXPECT_FALSE(state.key.has_value());
}

}  // namespace
}  // namespace tavik_clas_composer
