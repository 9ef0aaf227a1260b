// The CPU page table: slot order, mapping both ways, dirty records, the
// mapped-page walk, patch records and the pool's slice and merge arithmetic.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tavik_cluster_world/cluster_page_pool.hpp"
#include "tavik_cluster_world/cluster_page_table.hpp"
#include "tavik_foundation/testing/log_capture.hpp"

namespace tavik_cluster_world {
namespace {

using ::testing::ElementsAre;

// Tests the CPU arithmetic of paging on plain values, with no device. The table cases map virtual
// entries to physical slots and check that entries, owner, mapped bits and dirty records change
// together. The layout cases turn a slot number and a slice shift into a slice and an offset, and
// a byte budget into pages and slices. The last case folds dirty entry ranges into fewer ones.
ClusterPageTable table_with_entries(std::uint32_t capacity, std::uint32_t entries) {
  ClusterPageTable table(capacity);
  table.entries.assign(entries, kClusterPageUnmapped);
  return table;
}

// Uses the free list as a stack: the back is the next slot. The list must not be empty, and the
// slot has no owner until the caller maps it.
std::uint32_t take(ClusterPageTable& table) {
  const std::uint32_t slot = table.free_pages.back();
  table.free_pages.pop_back();
  return slot;
}

TEST(ClusterPageTable, HandsOutSlotsLowestFirstThenTheLastReleased) {
  ClusterPageTable table = table_with_entries(4, 4);
  EXPECT_EQ(table.owner, std::vector<std::uint32_t>(4, kClusterPageUnmapped));
  EXPECT_EQ(table.table_capacity, 1u);
  std::vector<std::uint32_t> slots;
  for (std::uint32_t v = 0; v < 4; ++v) {
    slots.push_back(take(table));
    table.map(v, slots.back());
  }
  EXPECT_THAT(slots, ElementsAre(0, 1, 2, 3));
  // unmap hands the slot to its caller, and the test puts it back itself. Pushed last, it is the
  // next one taken.
  const auto released = table.unmap(1);
  ASSERT_EQ(released, 1u);
  table.free_pages.push_back(*released);
  EXPECT_EQ(take(table), 1u);
}

TEST(ClusterPageTable, MapsBothWaysAndUnmapsOnce) {
  ClusterPageTable table = table_with_entries(70, 8);
  table.map(5, 65);
  EXPECT_EQ(table.entries[5], 65u);
  EXPECT_EQ(table.owner[65], 5u);
  // Slot 65 is bit 65 % 64 = 1 of word 65 / 64 = 1. With 64 slots or fewer there would be no
  // second word to check.
  EXPECT_EQ(table.mapped_bits[1], std::uint64_t{1} << 1);
  // map has marked entry 5 dirty as well, so the list is emptied to show what the unmaps alone
  // add.
  table.dirty.clear();

  EXPECT_EQ(table.unmap(5), 65u);
  EXPECT_THAT(table.dirty, ElementsAre(EntryRange{5, 6}));
  EXPECT_EQ(table.unmap(5), std::nullopt) << "a second unmap finds nothing";
  EXPECT_EQ(table.unmap(100), std::nullopt) << "outside the entries";
  EXPECT_THAT(table.dirty, ElementsAre(EntryRange{5, 6}));
  EXPECT_EQ(table.owner[65], kClusterPageUnmapped);
  EXPECT_EQ(table.mapped_bits[1], 0u);

  // Mapping the same pair again is allowed and adds a second, equal range; nothing is merged at
  // this stage.
  table.map(2, 0);
  table.map(2, 0);
  EXPECT_THAT(table.dirty, ElementsAre(EntryRange{5, 6}, EntryRange{2, 3}, EntryRange{2, 3}));
}

TEST(ClusterPageTable, MappedPagesFollowSlotOrder) {
  ClusterPageTable table = table_with_entries(128, 10);
  table.map(7, 65);
  table.map(9, 3);
  // Slot 3 comes before slot 65, so page 9 precedes page 7. Call order and page order would both
  // give 7 first.
  EXPECT_THAT(table.mapped_pages(), ElementsAre(9, 7));
}

TEST(ClusterPageTable, PatchRecordsStageEachRangeInOrder) {
  ClusterPageTable table = table_with_entries(16, 12);
  table.map(0, 4);
  table.map(1, 5);
  table.map(10, 6);
  std::vector<std::uint32_t> staging;
  // Ranges are half-open, and a record holds staging start, first entry and count. The first range
  // fills staging words 0 and 1, so the second starts at 2.
  EXPECT_THAT(table.patch_records({{0, 2}, {10, 11}}, staging),
              ElementsAre(PatchRecord{0, 0, 2}, PatchRecord{2, 10, 1}));
  EXPECT_THAT(staging, ElementsAre(4, 5, 6));
}

TEST(ClusterPageTableDeathTest, MisuseStops) {
  ClusterPageTable table = table_with_entries(4, 4);
  EXPECT_DEATH(table.map(4, 0), "index out of range");
  EXPECT_DEATH(table.map(0, 4), "index out of range");
  std::vector<std::uint32_t> staging;
  // The first range ends past the four entries. The second ends before it starts, and its unsigned
  // count 2 - 3 would wrap to a huge value.
  EXPECT_DEATH(table.patch_records({{2, 5}}, staging), "index out of range");
  EXPECT_DEATH(table.patch_records({{3, 2}}, staging), "index out of range");
}

TEST(ClusterPageLayout, SlotsAddressTheirSlice) {
  // Shift 13 means 8192 pages a slice: slot 8192 opens slice 1, and slot 8191 ends slice 0 at byte
  // 8191 * 131072.
  EXPECT_EQ(layout::clusterPageSlice(8192, 13), 1u);
  EXPECT_EQ(layout::clusterPageByteOffset(8192, 13), 0u);
  EXPECT_EQ(layout::clusterPageSlice(8191, 13), 0u);
  EXPECT_EQ(layout::clusterPageByteOffset(8191, 13), 1073610752u);
  EXPECT_EQ(layout::clusterPageSlice(1025, 10), 1u);
  EXPECT_EQ(layout::clusterPageWordOffset(1025, 10), 32768u);
  EXPECT_TRUE(layout::clusterPageIsMapped(0x7FFFFFFF));
  EXPECT_FALSE(layout::clusterPageIsMapped(kClusterPageUnmapped));
}

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kLavapipeRange = 128ull << 20;

TEST(ClusterPoolLayout, BudgetsBecomePagesAndSlices) {
  struct Case {
    std::uint64_t budget;
    std::uint64_t range;
    PoolKind kind;
    std::uint32_t pages;
    std::size_t slices;
    std::uint64_t last_slice_bytes;
  };
  // The range caps a slice: 1 GiB holds 8192 pages, 128 MiB holds 1024. So 8193 pages leave one
  // page in a second slice, 100 GiB stops at 64 * 8192 = 524288 pages, and a skinned pool stays
  // within one slice.
  const Case cases[] = {
      {131072, kGiB, PoolKind::Main, 1, 1, 131072},
      {8193ull * 131072, kGiB, PoolKind::Main, 8193, 2, 131072},
      {100 * kGiB, kGiB, PoolKind::Main, 524288, 64, kGiB},
      {512ull << 20, kLavapipeRange, PoolKind::Main, 4096, 4, kLavapipeRange},
      {100 * kGiB, kLavapipeRange, PoolKind::Main, 65536, 64, kLavapipeRange},
      {26214400, kLavapipeRange, PoolKind::Skinned, 200, 1, 200 * 131072},
      {kGiB, kLavapipeRange, PoolKind::Skinned, 1024, 1, kLavapipeRange},
  };
  for (const Case& c : cases) {
    const ClusterPoolLayout layout = plan_cluster_pool(c.budget, c.range, "pool", c.kind);
    EXPECT_EQ(layout.page_count, c.pages) << c.budget;
    EXPECT_EQ(layout.slice_bytes.size(), c.slices) << c.budget;
    EXPECT_EQ(layout.slice_bytes.back(), c.last_slice_bytes) << c.budget;
    // Slots are split by shifting, so a slice must hold exactly a power of two of pages.
    EXPECT_EQ(1u << layout.slice_shift, layout.pages_per_slice);
  }
  EXPECT_EQ(plan_cluster_pool(kGiB, kLavapipeRange, "pool", PoolKind::Main).slice_shift, 10u);
  EXPECT_EQ(plan_cluster_pool(kGiB, kGiB, "pool", PoolKind::Main).slice_shift, 13u);
}

TEST(ClusterPoolLayout, ClampsOnceWithAWarning) {
  // The capture is shared and keeps its records, so earlier ones must go before the exact
  // comparison below.
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  plan_cluster_pool(100 * kGiB, kGiB, "pool", PoolKind::Main);
  plan_cluster_pool(kGiB, kLavapipeRange, "skinned", PoolKind::Skinned);
  std::vector<std::string> warnings;
  for (const auto& record : logs.records()) {
    if (record.target == kPoolLogTarget) warnings.push_back(record.message);
  }
  EXPECT_THAT(
      warnings,
      ElementsAre("cluster pool budget 107374182400 exceeds the 64-buffer ceiling (68719476736 bytes); clamping",
                  "skinned cluster pool 'skinned' budget 1073741824 exceeds one slice (134217728 bytes); "
                  "clamping"));
}

TEST(ClusterPoolLayoutDeathTest, ABudgetBelowOnePageStops) {
  EXPECT_DEATH(plan_cluster_pool(131071, kGiB, "pool", PoolKind::Main), "cluster pool budget smaller than one page");
}

TEST(DirtyRanges, MergeTouchingThenNearbyRanges) {
  // Input may come unsorted. The gap from 1 to 10 joins, while the gap of 89 from 11 to 100
  // exceeds 64 and stays.
  EXPECT_THAT(merge_dirty_ranges({{100, 101}, {10, 11}, {0, 1}}), ElementsAre(EntryRange{0, 11}, EntryRange{100, 101}));
  EXPECT_THAT(merge_dirty_ranges({{0, 1}, {65, 66}}), ElementsAre(EntryRange{0, 66})) << "a gap of 64 joins";
  EXPECT_THAT(merge_dirty_ranges({{0, 1}, {66, 67}}), ElementsAre(EntryRange{0, 1}, EntryRange{66, 67}));
  // The join must keep the larger end; taking the end of the later start would shrink the range to
  // {4, 6}.
  EXPECT_THAT(merge_dirty_ranges({{4, 20}, {5, 6}}), ElementsAre(EntryRange{4, 20})) << "a contained range";
  std::vector<EntryRange> scattered;
  // Gaps of 99 never join by nearness. One range over the limit folds all of them into a single
  // span, untouched entries included; at the limit exactly they stay apart.
  for (std::uint32_t i = 0; i <= kPatchRangeLimit; ++i) scattered.push_back({i * 100, i * 100 + 1});
  EXPECT_THAT(merge_dirty_ranges(scattered), ElementsAre(EntryRange{0, kPatchRangeLimit * 100 + 1}));
  scattered.pop_back();
  EXPECT_EQ(merge_dirty_ranges(scattered).size(), kPatchRangeLimit);
}

}  // namespace
}  // namespace tavik_cluster_world
