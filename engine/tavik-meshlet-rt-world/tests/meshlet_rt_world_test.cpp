/*
 * Checks the calculations that decide what the meshlet ray-traced world builds, on plain values
 * and without a device. An instance's distance becomes a tier, a tier becomes a slot shared by the
 * instances of a mesh, and the slots' source records are planned as batches of cluster BLAS builds
 * in chunks. The rest covers staging ranges and growth, the instance cap, and the sizes and write
 * cursor of the partitioned TLAS. The cursor, the slot table, the cap and the batch planner keep
 * state between calls, so in their tests the order of the calls is part of the case.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tavik_meshlet_rt_world/cluster_blas_batch.hpp"
#include "tavik_meshlet_rt_world/instance_tier.hpp"
#include "tavik_meshlet_rt_world/ptlas.hpp"
#include "tavik_meshlet_rt_world/slot_table.hpp"
#include "tavik_meshlet_rt_world/staging.hpp"

namespace tavik_meshlet_rt_world {
namespace {

constexpr std::array<std::array<float, 4>, 4> kIdentity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// Camera at the origin looking down +z; every plane admits the half-space z >= -1000.
TlasLodView open_view(float lod_scale) {
  TlasLodView view;
  for (auto& plane : view.frustum_planes) plane = {0, 0, 1, 1000};
  view.lod_scale = lod_scale;
  return view;
}

// A unit sphere placed so that its surface is `surface_distance` from the camera.
std::array<std::array<float, 4>, 4> at_distance(float surface_distance) {
  // The sphere has radius 1 and the camera is at the origin, so the centre goes one unit further
  // out than the surface. Row 3 of the matrix holds the translation.
  auto transform = kIdentity;
  transform[3] = {0, 0, surface_distance + 1.0f, 1};
  return transform;
}

TEST(InstanceTier, TierFollowsDistanceOverLodScaleAndDoublesOffScreen) {
  // Distance 12 over a scale of 3 measures 4, and log2(4) is tier 2. Outside the frustum the
  // measure doubles to 8, which is tier 3.
  const TlasLodView view = open_view(3.0f);
  EXPECT_FLOAT_EQ(tier_measure(view, {0, 0, 0}, 1.0f, at_distance(12.0f), std::nullopt), 4.0f);
  EXPECT_EQ(select_instance_tier(view, {0, 0, 0}, 1.0f, 0, 16, at_distance(12.0f), std::nullopt, std::nullopt).tier, 2);
  TlasLodView behind = view;
  behind.frustum_planes[4] = {0, 0, -1, 0};  // everything in front of the camera is outside this plane
  EXPECT_EQ(select_instance_tier(behind, {0, 0, 0}, 1.0f, 0, 16, at_distance(12.0f), std::nullopt, std::nullopt).tier,
            3);
  // With the identity the unit sphere surrounds the camera, so there is no distance left to
  // measure. The tier falls below the base tier of -2, and the index must stop at 0 instead of
  // going negative.
  const InstanceTier inside =
      select_instance_tier(view, {0, 0, 0}, 1.0f, -2, 16, kIdentity, std::nullopt, std::nullopt);
  EXPECT_LT(inside.tier, -2);
  EXPECT_EQ(inside.index, 0u);
  // A world sphere, when given, takes the place of the transformed one: its surface is at 101 - 1
  // = 100, whereas the identity transform alone would put the camera inside.
  const WorldSphere far_sphere{{0, 0, 101}, 1.0f};
  EXPECT_FLOAT_EQ(tier_measure(open_view(1.0f), {0, 0, 0}, 1.0f, kIdentity, far_sphere), 100.0f);
}

TEST(InstanceTier, HysteresisKeepsThePreviousTierWithinTenPercent) {
  struct Case {
    float measure;
    std::optional<std::int32_t> previous;
    std::int32_t tier;
  };
  // Without a previous tier the result is floor(log2(measure)), so 8.5 gives 3. Tier 2 ends at 8
  // but is kept at 8.5 and left at 8.9; tier 3 starts at 8 but is kept at 7.5 and left at 7.2. A
  // measure of 0 has no finite logarithm and gives -100.
  for (const Case& c : {Case{8.5f, 2, 2}, Case{8.9f, 2, 3}, Case{7.5f, 3, 3}, Case{7.2f, 3, 2}, Case{8.5f, {}, 3},
                        Case{4.0f, {}, 2}, Case{0.0f, {}, -100}}) {
    EXPECT_EQ(tier_number(c.measure, c.previous), c.tier) << c.measure;
  }
}

TEST(InstanceTier, TierNumbersMapOntoTheMeshTierList) {
  struct Case {
    float surface_distance;
    std::uint32_t tier_count;
    std::uint32_t index;
  };
  // Base tier 1, lod scale 1: surface distances 1, 4 and 512 give tiers 0, 2 and 9.
  for (const Case& c : {Case{1.0f, 4, 0}, Case{4.0f, 4, 1}, Case{512.0f, 4, 3}, Case{512.0f, 0, 0}}) {
    EXPECT_EQ(select_instance_tier(open_view(1.0f), {0, 0, 0}, 1.0f, 1, c.tier_count, at_distance(c.surface_distance),
                                   std::nullopt, std::nullopt)
                  .index,
              c.index)
        << c.surface_distance << " " << c.tier_count;
  }
}

TierList list_of(std::uint64_t address, std::uint32_t tiers) {
  TierList list{address, {}};
  // Tier t starts at cluster t * 10 and has 10 - t clusters, so a slot's record shows which tier
  // it was written from.
  for (std::uint32_t t = 0; t < tiers; ++t) list.tiers.push_back({t * 10, 10 - t});
  return list;
}

TEST(SlotTable, InstancesOfAMeshShareSlotsUntilTheLastRelease) {
  ClusterBlasSlotTable table;
  EXPECT_EQ(table.acquire(7, list_of(0x1000, 1)), 0u);
  EXPECT_EQ(table.acquire(7, list_of(0x1000, 1)), 0u);
  EXPECT_EQ(table.reference_count(7, 1), 2u);
  EXPECT_EQ(table.acquire(7, list_of(0x2000, 3)), 1u);  // another tier count, another entry
  // One slot of 10 references for the single-tier entry, counted once although it was acquired
  // twice, and 10 + 9 + 8 for the entry of three tiers.
  EXPECT_EQ(table.reference_total(), 10u + 10 + 9 + 8);
  table.release(7, 1);
  EXPECT_EQ(table.source_records()[0].cluster_references_count, 10u);
  table.release(7, 1);
  // The last release sets the count to 0 but leaves the stride and the address in the record; the
  // total drops from 37 to 27.
  EXPECT_EQ(table.source_records()[0], (ClusterBlasSourceRecord{0, 8, 0x1000}));
  EXPECT_EQ(table.reference_total(), 27u);
}

TEST(SlotTable, FreedRangesAreReusedByListsOfTheSameLength) {
  ClusterBlasSlotTable table;
  EXPECT_EQ(table.acquire(1, list_of(0x100, 10)), 0u);
  EXPECT_EQ(table.acquire(2, list_of(0x200, 3)), 10u);
  table.release(2, 3);
  // Slots 10 to 12 are free, but a list of two does not split a freed range of three; it goes to
  // the end, at 13. The next list of three takes slot 10 again.
  EXPECT_EQ(table.acquire(3, list_of(0x300, 2)), 13u);
  EXPECT_EQ(table.acquire(4, list_of(0x400, 3)), 10u);
  EXPECT_EQ(table.slot_mesh()[12], 4u);
  // Slot 11 is the second tier of mesh 4: 9 clusters, starting 10 references of 8 bytes past the
  // list's address.
  EXPECT_EQ(table.source_records()[11], (ClusterBlasSourceRecord{9, 8, 0x400 + 8 * 10}));
  // Republishing at a new address rewrites in place.
  EXPECT_EQ(table.acquire(4, list_of(0x900, 3)), 10u);
  EXPECT_EQ(table.source_records()[10].cluster_references, 0x900u);
  // A tier is reported for an entry in range that holds one. The entry 0xFFFFFFFF and the index 5,
  // past the end, both give nullopt.
  EXPECT_EQ(demanded_tier(std::vector<std::uint32_t>{0xFFFFFFFF, 2}, 1), 2u);
  EXPECT_EQ(demanded_tier(std::vector<std::uint32_t>{0xFFFFFFFF, 2}, 0), std::nullopt);
  EXPECT_EQ(demanded_tier(std::vector<std::uint32_t>{0xFFFFFFFF, 2}, 5), std::nullopt);
}

TEST(Staging, DirtyRangesMergeWithinSixteenElementsAndCollapsePastSixtyFour) {
  // The input need not be sorted. From 20 to 36 the gap is 16 elements and still merges; in the
  // next check, 20 to 37 is 17 and does not.
  EXPECT_EQ(merge_dirty_ranges({{40, 50}, {10, 20}, {36, 37}}), (std::vector<ElementRange>{{10, 50}}));
  EXPECT_EQ(merge_dirty_ranges({{10, 20}, {37, 40}}), (std::vector<ElementRange>{{10, 20}, {37, 40}}));
  EXPECT_EQ(merge_dirty_ranges({{10, 30}, {12, 14}}), (std::vector<ElementRange>{{10, 30}}));
  std::vector<ElementRange> many;
  // The gaps of 99 elements are too wide to merge, so it is the number of ranges, 65, that
  // collapses them into one from the first start to the last end. With 64 they stay apart.
  for (std::uint32_t i = 0; i < 65; ++i) many.push_back({i * 100, i * 100 + 1});
  EXPECT_EQ(merge_dirty_ranges(many), (std::vector<ElementRange>{{0, 6401}}));
  many.pop_back();
  EXPECT_EQ(merge_dirty_ranges(many).size(), 64u);
}

TEST(Staging, FrameBuffersGrowByAnEighth) {
  EXPECT_EQ(frame_buffer_elements(1125, 1001), 1125u);
  // A buffer that is too small is given the need and an eighth of it, rounded down: 1126 + 140 =
  // 1266. A need of 1 adds nothing and stays 1.
  EXPECT_EQ(frame_buffer_elements(1125, 1126), 1266u);
  EXPECT_EQ(frame_buffer_elements(0, 0), 0u);
  EXPECT_EQ(frame_buffer_elements(0, 1), 1u);
}

TEST(Staging, InstanceCapSpreadsALargeFirstBuildOverUpdates) {
  InstanceCap cap;
  const InstanceCap::Result first = cap.apply(3000001, false, 3000000, 0xFFFFFFFF);
  EXPECT_EQ(first.instance_count, 3000000u);
  EXPECT_TRUE(first.limit_changed);
  // The same call admits the remaining instance, since the cap remembers that the first update was
  // cut to 3000000. A partitioned structure is not spread out this way, but the maximum in the
  // last argument still binds it.
  const InstanceCap::Result second = cap.apply(3000001, false, 3000000, 0xFFFFFFFF);
  EXPECT_EQ(second.instance_count, 3000001u);
  InstanceCap partitioned;
  EXPECT_EQ(partitioned.apply(3000001, true, 3000000, 0xFFFFFFFF).instance_count, 3000001u);
  EXPECT_EQ(partitioned.apply(3000001, true, 3000000, 100).instance_count, 100u);
}

TEST(Ptlas, PartitionsArePerfectSquaresUnderTheDeviceCap) {
  struct Case {
    std::uint32_t setting, device_max, partitions;
  };
  // 1000 has the integer root 31, which gives 961. The device limit is applied afterwards, and
  // neither a setting nor a limit of 0 goes below one partition.
  for (const Case& c :
       {Case{1000, 4096, 961}, Case{0, 4096, 1}, Case{1024, 4096, 1024}, Case{1024, 100, 100}, Case{1024, 0, 1}}) {
    EXPECT_EQ(ptlas_partition_count(c.setting, c.device_max), c.partitions) << c.setting;
  }
  EXPECT_EQ(ptlas_per_partition_max(10000, 1024, 0xFFFFFFFF), 10000u);
  // The average is rounded up before the factor is applied: ceil(10000 / 1024) = 10, times 2 is
  // 20. In the next check the product would not fit in 32 bits, and the answer is still the
  // instance count.
  EXPECT_EQ(ptlas_per_partition_max(10000, 1024, 2), 20u);
  EXPECT_EQ(ptlas_per_partition_max(10, 1, 0xFFFFFFFE), 10u);
  EXPECT_EQ(ptlas_capacity(0xFFFFFFFF, 50, 70), 70u);
  EXPECT_EQ(ptlas_capacity(0, 0, 0), 1u);
  EXPECT_EQ(ptlas_operation_capacity(0xFFFFFFFF, 5000), 5000u);
  EXPECT_EQ(ptlas_operation_capacity(0, 5000), 1u);
}

TEST(Ptlas, WriteCursorAdvancesByTheWriteCapacityEachFrame) {
  PtlasWriteCursor cursor;
  const PtlasWriteCursor::FrameInput input{.n = 5000, .write_capacity = 1000, .capacity = 5000};
  std::vector<std::uint32_t> op_counts;
  for (int frame = 0; frame < 5; ++frame) {
    const PtlasWriteCursor::Frame f = cursor.begin_frame(input, {});
    op_counts.push_back(f.op_count);
    EXPECT_EQ(f.write_ops, 1000u + kPtlasRewriteMargin);
    // end_frame is what moves the cursor on to the end of the frame's writes; without it the next
    // begin_frame would offer the same instances again.
    cursor.end_frame(f);
    EXPECT_EQ(cursor.cursor(), 1000u * (frame + 1));
  }
  EXPECT_EQ(op_counts, (std::vector<std::uint32_t>{1, 2, 2, 2, 2}));
  EXPECT_EQ(cursor.begin_frame(input, {}).write_ops, kPtlasRewriteMargin);  // nothing new to write

  PtlasWriteCursor::FrameInput changed = input;
  changed.staging_changed = true;
  const PtlasWriteCursor::Frame dirty = cursor.begin_frame(changed, {9, 3, 9});
  EXPECT_EQ(dirty.dirty, (std::vector<std::uint32_t>{3, 9}));
  EXPECT_EQ(cursor.cursor(), 5000u);
  // Slot 5000 is one past the last valid slot of a capacity of 5000. Such a slot cannot be
  // patched, so begin_frame drops the dirty list and sets the cursor back to 0 for a full build
  // with one operation.
  const PtlasWriteCursor::Frame rewrite = cursor.begin_frame(changed, {5000});
  EXPECT_TRUE(rewrite.dirty.empty());
  EXPECT_EQ(cursor.cursor(), 0u);
  EXPECT_EQ(rewrite.op_count, 1u);
}

std::vector<ClusterBlasSourceRecord> records(std::uint32_t n, std::uint32_t count) {
  std::vector<ClusterBlasSourceRecord> out(n);
  // The addresses differ and none is null, so a planner neither skips a chunk nor takes one record
  // for another.
  for (std::uint32_t i = 0; i < n; ++i) out[i] = {count, 8, 0x10000 + 8ull * i};
  return out;
}

TEST(ClusterBlasBatch, CapacityChunksAndCounts) {
  struct Case {
    std::uint32_t n, capacity;
    std::vector<std::uint32_t> counts;
  };
  // A chunk holds 2048 records. The capacity moves to 4096 at 2048 records already, although they
  // still fill just one chunk.
  for (const Case& c : {Case{1, 2048, {1}}, Case{2049, 4096, {2048, 1}}, Case{2048, 4096, {2048}}}) {
    ClusterBlasBatchPlanner planner("static");
    const ClusterBlasBatchPlan plan = planner.plan(records(c.n, 1), false);
    EXPECT_EQ(plan.capacity, c.capacity) << c.n;
    EXPECT_EQ(plan.src_counts, c.counts) << c.n;
    EXPECT_EQ(plan.builds.size(), c.counts.size()) << c.n;
  }
}

TEST(ClusterBlasBatch, OnlyChangedChunksAreRebuilt) {
  ClusterBlasBatchPlanner planner("static");
  std::vector<ClusterBlasSourceRecord> sources = records(4100, 1);
  ASSERT_EQ(planner.plan(sources, false).builds.size(), 3u);
  EXPECT_FALSE(planner.plan(sources, false).encode);
  // Record 3000 lies in chunk 1, which covers 2048 to 4095. The offsets checked below are that
  // chunk's start: 2048 records of 16 bytes, one 4-byte count, and 2048 addresses of 8 bytes.
  sources[3000].cluster_references += 8;
  const ClusterBlasBatchPlan one = planner.plan(sources, false);
  ASSERT_EQ(one.builds.size(), 1u);
  EXPECT_EQ(one.builds[0].chunk, 1u);
  EXPECT_FALSE(one.builds[0].reallocated);
  EXPECT_EQ(one.builds[0].src_infos_offset, 32768u);
  EXPECT_EQ(one.builds[0].src_counts_offset, 4u);
  EXPECT_EQ(one.builds[0].dst_addresses_offset, 16384u);
  EXPECT_EQ(planner.plan(sources, true).builds.size(), 3u);
  // An empty batch keeps the chunks; the next batch counts as changed.
  EXPECT_FALSE(planner.plan({}, false).encode);
  EXPECT_EQ(planner.plan(sources, false).builds.size(), 3u);
}

TEST(ClusterBlasBatch, ChunksGrowOnlyWhenTheirReferencesOutgrowThem) {
  struct Step {
    std::uint32_t slots, count;
    bool reallocated;
    std::uint32_t capacity, per_slot_limit;
  };
  // One planner serves all the steps, because each expectation depends on the capacity and slot
  // limit left by the step before. A reallocation adds a quarter: 900 gives 1125 and 1170 gives
  // 1462. The first, 800, gets 1024 instead of 1000.
  ClusterBlasBatchPlanner planner("skinned");
  for (const Step& step : {Step{100, 8, true, 1024, 8},     // first build: 800 references
                           Step{100, 7, false, 1024, 8},    // 700 fit
                           Step{100, 9, true, 1125, 9},     // 900 fit, but one slot needs 9 > 8
                           Step{120, 9, false, 1125, 9},    // 1080 fit
                           Step{130, 9, true, 1462, 9}}) {  // 1170 outgrow 1125
    const ClusterBlasBatchPlan plan = planner.plan(records(step.slots, step.count), false);
    ASSERT_EQ(plan.builds.size(), 1u) << step.slots << "x" << step.count;
    EXPECT_EQ(plan.builds[0].reallocated, step.reallocated) << step.slots << "x" << step.count;
    EXPECT_EQ(plan.builds[0].references_capacity, step.capacity) << step.slots << "x" << step.count;
    EXPECT_EQ(plan.builds[0].per_slot_limit, step.per_slot_limit) << step.slots << "x" << step.count;
  }
}

TEST(ClusterBlasBatch, ChunkWithNullReferencesIsSkippedAndRetried) {
  ClusterBlasBatchPlanner planner("static");
  std::vector<ClusterBlasSourceRecord> sources = records(2100, 1);
  sources[5].cluster_references = 0;
  const ClusterBlasBatchPlan first = planner.plan(sources, false);
  EXPECT_EQ(first.skipped_chunks, (std::vector<std::uint32_t>{0}));
  ASSERT_EQ(first.builds.size(), 1u);
  EXPECT_EQ(first.builds[0].chunk, 1u);
  // Chunk 1 was built and has not changed, so nothing is built, but chunk 0 is examined again and
  // reported again. It must not be remembered as done, or the valid address given next would go
  // unnoticed.
  const ClusterBlasBatchPlan again = planner.plan(sources, false);
  EXPECT_EQ(again.skipped_chunks, (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(again.builds.empty());
  sources[5].cluster_references = 0x5000;
  const ClusterBlasBatchPlan fixed = planner.plan(sources, false);
  ASSERT_EQ(fixed.builds.size(), 1u);
  EXPECT_EQ(fixed.builds[0].chunk, 0u);
  EXPECT_TRUE(fixed.skipped_chunks.empty());
}

}  // namespace
}  // namespace tavik_meshlet_rt_world
