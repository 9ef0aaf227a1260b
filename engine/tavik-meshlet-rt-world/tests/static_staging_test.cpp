/*
 * Drives the retained static staging through stage and remove and checks what it reports
 * afterwards. Instances sit in dense slots, and the per-slot arrays have to stay in step when a
 * removal fills a hole from the end. Cluster slots are shared and counted per mesh and mode, so
 * they outlive a single instance. Moved slots and dirty ranges are handed over by take calls that
 * also clear them, so a test drains them before the step it wants to observe.
 */
#include <gtest/gtest.h>

#include "tavik_meshlet_rt_world/static_staging.hpp"

namespace tavik_meshlet_rt_world {
namespace {

// A tier is a pair of first cluster and cluster count, here a single one that starts at 0. In
// three_tiers each range starts where the last one ended: 0 to 8, 8 to 12, 12 to 14.
TierList single(std::uint64_t address, std::uint32_t clusters) { return {address, {{0, clusters}}}; }
TierList three_tiers(std::uint64_t address) { return {address, {{0, 8}, {8, 4}, {12, 2}}}; }

// The node index is 100 plus the instance, so a record found in another slot still tells whose it
// is.
StageRequest plain(std::uint32_t instance, std::uint32_t mesh) {
  return {.instance = instance, .mesh = mesh, .node_index = 100 + instance, .mask = 0x0F};
}

TEST(StaticStaging, RemovalMovesTheLastSlotIntoTheHoleAndNotesBoth) {
  RetainedStaticStaging staging;
  // Instances 10, 11 and 12 take slots 0, 1 and 2.
  for (std::uint32_t i = 0; i < 3; ++i) staging.stage(plain(10 + i, i), single(0x1000 * (i + 1), 4));
  (void)staging.take_moved_slots();
  staging.remove(12);  // the last slot
  EXPECT_EQ(staging.take_moved_slots(), (std::vector<std::uint32_t>{2}));
  staging.remove(10);  // slot 0 takes slot 1's content
  // Both the vacated slot 1 and the filled slot 0 are noted, the vacated one first.
  EXPECT_EQ(staging.take_moved_slots(), (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(staging.staged_instances(), (std::vector<std::uint32_t>{11}));
  EXPECT_EQ(staging.staged_meshes(), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(staging.patch_inputs()[0].node_index, 111u);
  // The shift binds tighter than the or: the mask 0x0F fills the top byte and the instance id 11
  // lies below it.
  EXPECT_EQ(staging.tlas_records()[0].id_and_mask, 11u | 0x0Fu << 24);
  // The moved instance is found at its new slot: removing it empties the staging.
  staging.remove(11);
  EXPECT_EQ(staging.staged_count(), 0u);
  EXPECT_EQ(staging.take_moved_slots(), (std::vector<std::uint32_t>{0}));
  staging.remove(11);  // no longer staged
  EXPECT_TRUE(staging.take_moved_slots().empty());
}

TEST(StaticStaging, InstancesOfAMeshShareSlotsPerModeAndReleaseThemWithTheLast) {
  RetainedStaticStaging staging;
  staging.stage(plain(1, 5), single(0x8000, 6));
  staging.stage(plain(2, 5), single(0x8000, 6));
  StageRequest tiered = plain(3, 5);
  tiered.with_tiers = true;
  tiered.finest_exponent = -2;
  staging.stage(tiered, three_tiers(0x9000));
  EXPECT_EQ(staging.lod_records()[0].first_slot, staging.lod_records()[1].first_slot);
  EXPECT_EQ(staging.lod_records()[2].first_slot, 1u);
  // The upper half holds the three tiers. The lower half is the finest exponent offset by 0x8000,
  // so -2 gives 0x7FFE.
  EXPECT_EQ(staging.lod_records()[2].tier_descriptor, (3u << 16) + 0x7FFEu);
  EXPECT_EQ(staging.count_without_tiers(5), 2u);
  EXPECT_EQ(staging.count_with_tiers(5), 1u);
  EXPECT_EQ(staging.slots().reference_count(5, 1), 2u);
  // The six clusters count once although two instances use them, so the total is 20 and not 26.
  EXPECT_EQ(staging.slots().reference_total(), 6u + 8 + 4 + 2);

  staging.remove(3);  // releases the three tier slots only
  EXPECT_EQ(staging.slots().reference_count(5, 3), 0u);
  EXPECT_EQ(staging.count_with_tiers(5), 0u);
  EXPECT_EQ(staging.slots().reference_total(), 6u);
  staging.remove(1);
  // Instance 2 still holds the shared slot, so its count stays at 6 until that one goes too.
  EXPECT_EQ(staging.slots().source_records()[0].cluster_references_count, 6u);
  staging.remove(2);
  EXPECT_EQ(staging.slots().source_records()[0].cluster_references_count, 0u);
  EXPECT_EQ(staging.count_without_tiers(5), 0u);
}

TEST(StaticStaging, WritesAreDirtyRangesAndRestagingReplacesTheOldRecord) {
  RetainedStaticStaging staging;
  for (std::uint32_t i = 0; i < 4; ++i) staging.stage(plain(i, 0), single(0x100, 1));
  EXPECT_EQ(staging.take_dirty_ranges(), (std::vector<ElementRange>{{0, 4}}));
  const std::uint64_t before = staging.change_counter();
  staging.remove(1);
  // Slot 3's record moves into slot 1, the only one rewritten, and the slot given up at the end is
  // not reported.
  EXPECT_EQ(staging.take_dirty_ranges(), (std::vector<ElementRange>{{1, 2}}));
  staging.remove(7);
  // Instance 7 was never staged, so only the removal of instance 1 has moved the counter.
  EXPECT_EQ(staging.change_counter(), before + 1);
  StageRequest moved = plain(0, 0);
  moved.node_index = 555;
  staging.stage(moved, single(0x100, 1));
  EXPECT_EQ(staging.staged_count(), 3u);
  // After the first removal the order is 0, 3, 2. Staging 0 again first removes it, which pulls 2
  // into slot 0, and then appends it: 2, 3, 0.
  EXPECT_EQ(staging.staged_instances(), (std::vector<std::uint32_t>{2, 3, 0}));
  EXPECT_EQ(staging.patch_inputs()[2].node_index, 555u);
}

TEST(StaticStaging, AMeshWithoutClustersIsStagedAndRemovedWithoutASlot) {
  RetainedStaticStaging staging;
  staging.stage(plain(1, 4), TierList{0x100, {}});
  EXPECT_EQ(staging.slots().slot_mesh().size(), 0u);
  staging.remove(1);
  EXPECT_EQ(staging.staged_count(), 0u);
  EXPECT_EQ(staging.count_without_tiers(4), 0u);
  staging.stage(plain(2, 6), single(0x200, 3));
  // The first cluster slot is still free, so the mesh without clusters took none.
  EXPECT_EQ(staging.lod_records()[0].first_slot, 0u);
  EXPECT_EQ(staging.slots().reference_total(), 3u);
}

}  // namespace
}  // namespace tavik_meshlet_rt_world
