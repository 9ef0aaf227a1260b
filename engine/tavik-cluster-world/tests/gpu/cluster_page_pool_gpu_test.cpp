// The cluster page pool on lavapipe: its buffers, virtual ranges, backed
// allocations and their refusal, quarantine, and the page table and page
// copies as the GPU holds them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "cluster_gpu_fixture.hpp"
#include "tavik_cluster_world/cluster_page_pool.hpp"
#include "tavik_foundation/testing/log_capture.hpp"

namespace tavik_cluster_world {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the page pool on a device and compares what its buffers hold with the CPU page table. A
// test reserves virtual pages, maps physical slots to them, records the upload in a command buffer
// and reads the table back after the submit has finished. Free counts and lookups are checked
// beside the contents, because virtual ranges, the free list and the table must agree. Evicted
// slots return through calls to tick, while a freed range gives its slots back at once.
class ClusterPagePoolGpu : public testing::ClusterGpuTest {
 protected:
  static constexpr std::uint64_t kPage = kClusterPageSize;

  // Filters by log target, so messages from elsewhere do not disturb an exact comparison. Records
  // pile up in the shared capture; clear it before the call under test.
  static std::vector<std::string> pool_warnings() {
    std::vector<std::string> found;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      if (record.target == kPoolLogTarget) found.push_back(record.message);
    }
    return found;
  }

  // Mapping and reserving change CPU state alone until this runs. The submit waits, so the table
  // buffer can be read as soon as it returns.
  void upload(ClusterPagePool& pool) {
    submit([&](api::CommandBuffer& command_buffer) { pool.upload_page_table(command_buffer, device()); });
  }

  // The GPU table must hold the CPU entries, then unmapped entries.
  void expect_gpu_table(const ClusterPagePool& pool) {
    const auto gpu = read_words(pool.page_table_buffer());
    std::vector<std::uint32_t> expected = pool.table().entries;
    // The buffer can be larger than the entries: 330 entries in a capacity of 640 leave 310 words
    // that must read as unmapped.
    expected.resize(pool.table().table_capacity, kClusterPageUnmapped);
    EXPECT_EQ(gpu, expected);
  }
};

TEST_F(ClusterPagePoolGpu, CreatesNamedSlicesHandlesAndATable) {
  // The 5 odd bytes do not make a page, so the budget rounds down to 3.
  ClusterPagePool pool(device(), 3 * kPage + 5, "Meshlet Cluster Pool");
  EXPECT_EQ(pool.page_count(), 3u);
  ASSERT_EQ(pool.slices().size(), 1u);
  EXPECT_EQ(pool.page_data_buffer()->name(), "Meshlet Cluster Pool [0]");
  EXPECT_EQ(pool.page_data_buffer()->size_in_bytes(), 3 * kPage);
  EXPECT_EQ(pool.page_data_handles()->name(), "Meshlet Cluster Pool page_data handles");
  EXPECT_THAT(read_words(pool.page_data_handles()), ElementsAre(pool.slices()[0]->render_handle().raw()));
  EXPECT_EQ(pool.page_table_buffer()->name(), "Meshlet Cluster Pool page_table");
  EXPECT_THAT(read_words(pool.page_table_buffer()), ElementsAre(0u));
  EXPECT_EQ(pool.slice_shift(), 10u) << "lavapipe binds 128 MiB: 1024 pages a slice";
}

TEST_F(ClusterPagePoolGpu, ReusesAFreedRangeOnlyForTheSameCount) {
  ClusterPagePool pool(device(), 16 * kPage, "pool");
  // Pages 0 to 2 are reserved without physical slots. The backed range therefore starts at virtual
  // page 3 but at slot 0, which is why lookup(6) gives slot 3.
  EXPECT_EQ(pool.allocate_virtual(3), 0u);
  const auto backed = pool.allocate_backed(4);
  ASSERT_EQ(backed, 3u);
  EXPECT_TRUE(pool.is_range_mapped(3, 4));
  EXPECT_FALSE(pool.is_range_mapped(3, 5)) << "one page past the entries";
  EXPECT_FALSE(pool.is_range_mapped(0, 1));
  // An empty range counts as mapped, even at page 2, which has no slot.
  EXPECT_TRUE(pool.is_range_mapped(2, 0));
  EXPECT_EQ(pool.lookup(6), 3u);
  EXPECT_EQ(pool.lookup(7), std::nullopt);

  pool.free_range(3, 4);
  EXPECT_EQ(pool.free_page_count(), 16u) << "straight back, no quarantine";
  // The hole at 3 to 6 holds four pages, so five are placed at the end, at 7. The next request for
  // four takes the hole, and its entries start unmapped again.
  EXPECT_EQ(pool.allocate_virtual(5), 7u);
  EXPECT_EQ(pool.allocate_virtual(4), 3u);
  EXPECT_FALSE(pool.is_range_mapped(3, 4));
}

TEST_F(ClusterPagePoolGpu, ABackedAllocationThatDoesNotFitIsRefused) {
  ClusterPagePool pool(device(), 4 * kPage, "Meshlet Skinned Cluster Pool 0", PoolKind::Skinned);
  ASSERT_EQ(pool.allocate_backed(3), 0u);
  tavik_foundation::testing::capture_logs().clear();
  EXPECT_EQ(pool.allocate_backed(2), std::nullopt);
  EXPECT_THAT(pool_warnings(), ElementsAre("cluster page pool 'Meshlet Skinned Cluster Pool 0' overflowed: 4 physical "
                                           "pages, mesh needs 2 more. Raise the budget or land "
                                           "demand-paging/eviction."));
  EXPECT_EQ(pool.table().virtual_end, 3u) << "nothing was reserved";
  EXPECT_EQ(pool.free_page_count(), 1u);
  // The refused call must leave both the last slot and virtual page 3 untouched; this smaller
  // request then gets them.
  EXPECT_EQ(pool.allocate_backed(1), 3u);
}

TEST_F(ClusterPagePoolGpu, AnEvictedPageIsFreeAtTheThirdTick) {
  ClusterPagePool pool(device(), 2 * kPage, "pool");
  ASSERT_EQ(pool.allocate_backed(2), 0u);
  pool.tick();
  EXPECT_EQ(pool.evict_page(1), 1u);
  EXPECT_EQ(pool.evict_page(1), std::nullopt);
  std::vector<std::uint32_t> free_after_tick;
  // Eviction unmaps the entry at once but holds its slot for two more ticks; the third puts it on
  // the free list.
  for (int i = 0; i < 3; ++i) {
    pool.tick();
    free_after_tick.push_back(pool.free_page_count());
  }
  EXPECT_THAT(free_after_tick, ElementsAre(0, 0, 1));
  EXPECT_EQ(pool.take_free(), 1u);
}

TEST_F(ClusterPagePoolGpu, ThePageTableOnTheGpuEqualsTheCpuEntries) {
  ClusterPagePool pool(device(), 128 * kPage, "pool");
  pool.allocate_virtual(120);
  upload(pool);
  EXPECT_EQ(pool.table().table_capacity, 120u) << "grown to the entries at once";
  expect_gpu_table(pool);

  std::vector<std::uint32_t> physical;
  // By the rule of merge_dirty_ranges, entries 0 and 10 lie close enough to join, while 100 is 89
  // past the end of 10 and stays a separate range.
  for (const std::uint32_t v : {0u, 10u, 100u}) {
    physical.push_back(*pool.take_free());
    pool.map_page(v, physical.back());
  }
  upload(pool);
  expect_gpu_table(pool);
  EXPECT_THAT(pool.table().dirty, IsEmpty());

  // Growth takes the larger of twice the capacity and the entry count: 2 * 120 = 240 is less than
  // 320, and later 2 * 320 = 640 covers 330.
  pool.allocate_virtual(200);
  upload(pool);
  EXPECT_EQ(pool.table().table_capacity, 320u) << "twice the capacity is smaller than the entries";
  expect_gpu_table(pool);
  pool.allocate_virtual(10);
  // Evicting between the reservation and the upload makes one upload handle both a larger table
  // and a changed old entry.
  pool.evict_page(10);
  upload(pool);
  EXPECT_EQ(pool.table().table_capacity, 640u);
  expect_gpu_table(pool);
}

TEST_F(ClusterPagePoolGpu, ScatteredPatchesLandWhereTheyBelong) {
  ClusterPagePool pool(device(), 512 * kPage, "pool");
  pool.allocate_virtual(4000);
  upload(pool);
  std::mt19937 random(7);
  std::vector<std::uint32_t> pages(4000);
  for (std::uint32_t i = 0; i < pages.size(); ++i) pages[i] = i;
  std::shuffle(pages.begin(), pages.end(), random);
  // The shuffled list holds each page once, so the 300 mapped pages are distinct, and they fit in
  // the pool's 512 slots. The fixed seed keeps the choice repeatable.
  for (std::size_t i = 0; i < 300; ++i) pool.map_page(pages[i], *pool.take_free());
  upload(pool);
  expect_gpu_table(pool);
}

TEST_F(ClusterPagePoolGpu, CopiedPagesAreByteEqual) {
  ClusterPagePool main(device(), 4 * kPage, "main");
  std::vector<std::uint32_t> words(4 * kPage / 4);
  // An odd multiplier modulo 2^32 gives each index its own value, so a page copied from or to the
  // wrong place cannot compare equal.
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(i * 2654435761u);
  // One page taken first, so source and destination pages sit at different offsets.
  ASSERT_EQ(main.take_free(), 0u);
  const auto first = main.allocate_backed(3);
  ASSERT_EQ(first, 0u);
  ASSERT_EQ(main.lookup(0), 1u);
  auto filled = device().create_buffer_with_data("main contents", {.location = api::MemoryLocation::CpuToGpu},
                                                 std::as_bytes(std::span(words)));
  submit([&](api::CommandBuffer& command_buffer) {
    auto dma = command_buffer.begin_dma();
    dma->copy_buffer_to_buffer(filled, main.page_data_buffer());
    command_buffer.end_dma(std::move(dma));
  });
  ClusterPagePool skinned(device(), 3 * kPage, "skinned", PoolKind::Skinned);
  std::optional<std::uint32_t> copied;
  // The copy reserves its own range in the destination pool and returns the first virtual page, so
  // both sides are looked up page by page below.
  submit([&](api::CommandBuffer& command_buffer) { copied = skinned.copy_pages_from(command_buffer, main, *first, 3); });
  ASSERT_EQ(copied, 0u);
  const auto out = read_words(skinned.page_data_buffer());
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint32_t source = *main.lookup(*first + i);
    const std::uint32_t destination = *skinned.lookup(*copied + i);
    const auto begin = words.begin() + source * kPage / 4;
    EXPECT_TRUE(std::equal(begin, begin + kPage / 4, out.begin() + destination * kPage / 4)) << "page " << i;
  }
}

}  // namespace
}  // namespace tavik_cluster_world
