// Paging, run merging and the upload of the retained GPU array.
#include "tavik_gpu_shared/retained_gpu_array.hpp"

#include <gtest/gtest.h>

#include "gpu_test_support.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"
#include "tavik_render_backend_api/testing/recording_fakes.hpp"

namespace tavik_gpu_shared::retained_gpu_array {
namespace {

using Runs = std::vector<DirtyRange>;

// Index i becomes the half-open range {i, i + 1}, so 5 gives {5, 6}. Input order is kept, which
// lets the tests hand unsorted writes to merge_dirty_ranges.
Runs single_writes(std::initializer_list<std::uint32_t> indices) {
  Runs runs;
  for (const std::uint32_t i : indices) runs.push_back({i, i + 1});
  return runs;
}

TEST(RetainedGpuArray, MergesRecordedWritesIntoFewRuns) {
  EXPECT_EQ(merge_dirty_ranges(single_writes({5, 3, 4, 30})), (Runs{{3, 6}, {30, 31}}));
  // The ranges {10, 11} and {26, 27} leave a gap of 15 elements and are joined, unwritten elements
  // included; in the next case the gap is 17 and they stay apart.
  EXPECT_EQ(merge_dirty_ranges(single_writes({10, 26})), (Runs{{10, 27}}));
  EXPECT_EQ(merge_dirty_ranges(single_writes({10, 28})), (Runs{{10, 11}, {28, 29}}));
  Runs far_apart;
  // The last of these 65 one-element runs is {6400, 6401}. One run more than 64 makes the merge
  // fall back to a single span from the first start to the last end.
  for (std::uint32_t i = 0; i < 65; ++i) far_apart.push_back({i * 100, i * 100 + 1});
  EXPECT_EQ(merge_dirty_ranges(far_apart), (Runs{{0, 6401}}));
  far_apart.pop_back();  // 64 runs stay separate
  EXPECT_EQ(merge_dirty_ranges(far_apart).size(), 64u);
}

TEST(RetainedGpuArray, PagesHoldEightThousandOneHundredNinetyTwoElements) {
  RetainedGpuArray<std::uint32_t> array("paged", 10000, 0xFFu);
  // push returns the index of the new element. The last of the 8193 pushes gets index 8192, the
  // first slot of the second page.
  for (std::uint32_t i = 0; i < 8193; ++i) EXPECT_EQ(array.push(i * 3), i);
  EXPECT_EQ(array.page_count(), 2u);
  EXPECT_EQ(array.get(8192), 8192u * 3);
  EXPECT_EQ(array.get(8191), 8191u * 3);
}

TEST(RetainedGpuArray, SwapRemoveMovesTheLastElement) {
  RetainedGpuArray<std::uint32_t> array("swap", 100, 0u);
  for (std::uint32_t i = 0; i < 10; ++i) array.push(100 + i);
  const auto recorded = array.dirty().size();
  // Removing the last element moves nothing: the pair is {false, 9}, the removed index itself, and
  // no write is recorded.
  EXPECT_EQ(array.swap_remove(9), (std::pair<bool, std::uint32_t>{false, 9}));
  EXPECT_EQ(array.dirty().size(), recorded);
  // Nine elements are left, so the one at index 8 (value 108) fills slot 2. The returned 8 is its
  // old index, which a caller holding indices needs to redirect to 2.
  EXPECT_EQ(array.swap_remove(2), (std::pair<bool, std::uint32_t>{true, 8}));
  EXPECT_EQ(array.get(2), 108u);
  EXPECT_EQ(array.dirty().back(), (DirtyRange{2, 3}));
  EXPECT_EQ(array.len(), 8u);
}

TEST(RetainedGpuArrayDeathTest, PushPastTheReservationStops) {
  RetainedGpuArray<std::uint32_t> array("name", 100, 0u);
  for (std::uint32_t i = 0; i < 100; ++i) array.push(i);
  EXPECT_DEATH(array.push(1), "RetainedGpuArray 'name' overflowed its 100 element reservation; raise it");
  // Index 8192 is slot 0 of page 1, and 100 elements occupy one page, so the message counts pages,
  // not elements.
  EXPECT_DEATH(array.set(8192, 1), "index out of bounds: the len is 1 but the index is 1");
}

TEST(RetainedGpuArray, UploadWithNothingRecordedDoesNothing) {
  tavik_render_backend_api::fakes::FakeDevice device;
  tavik_render_backend_api::fakes::ReplayLogCommandBuffer command_buffer;
  RetainedGpuArray<std::uint32_t> array("idle", 16, 0u);
  array.upload(device, command_buffer);
  EXPECT_EQ(array.buffer(), nullptr);
  EXPECT_TRUE(device.buffers.empty());
  EXPECT_TRUE(command_buffer.replayed.empty());
}

class RetainedGpuArrayGpuTest : public tavik_gpu_test::GpuTest {};

TEST_F(RetainedGpuArrayGpuTest, UploadedRunsReadBackFromTheGpu) {
  // Three 32-bit words without padding, so element i starts at word 3 * i of the read-back.
  struct Record {
    std::uint32_t a, b, c;
  };
  RetainedGpuArray<Record> array("records", 9000, Record{1, 1, 1});
  for (std::uint32_t i = 0; i < 8200; ++i) array.push({i, i * 2, i * 3});
  submit([&](auto& command_buffer) { array.upload(device(), command_buffer); });
  const auto buffer = array.buffer();
  ASSERT_NE(buffer, nullptr);
  // Writes on both sides of the page boundary and a swap-remove, in a second upload.
  array.set(8191, {7, 7, 7});
  array.set(8192, {8, 8, 8});
  array.set(3, {3, 3, 3});
  // Element 8199, in the second page, moves into slot 10, so this write lands in the first page.
  array.swap_remove(10);
  submit([&](auto& command_buffer) { array.upload(device(), command_buffer); });
  EXPECT_EQ(array.buffer(), buffer);
  const auto words = read_back<std::uint32_t>(array.buffer());
  ASSERT_EQ(words.size(), 9000u * 3);  // two pages, cut to the reservation
  for (std::uint32_t i = 0; i < array.len(); ++i) {
    const Record r = array.get(i);
    ASSERT_EQ((std::array{words[3 * i], words[3 * i + 1], words[3 * i + 2]}), (std::array{r.a, r.b, r.c})) << i;
  }
}

TEST_F(RetainedGpuArrayGpuTest, ABufferHoldsThePagesInUseAndGrowsWithoutLosingElements) {
  RetainedGpuArray<std::uint32_t> array("growing", 1u << 30, 0xFFFFFFFFu);
  for (std::uint32_t i = 0; i < 100; ++i) array.push(i);
  submit([&](auto& command_buffer) { array.upload(device(), command_buffer); });
  // Keeping this shared pointer holds the first buffer alive, so the later inequality cannot be
  // upset by a new buffer at a reused address.
  const auto first = array.buffer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(read_back<std::uint32_t>(first).size(), kPageSize);

  // Growing within the page keeps the buffer; crossing into the next page
  // replaces it, and the new buffer holds the earlier elements too.
  array.push(100);
  submit([&](auto& command_buffer) { array.upload(device(), command_buffer); });
  EXPECT_EQ(array.buffer(), first);
  while (array.len() <= kPageSize) array.push(static_cast<std::uint32_t>(array.len()));
  // Index 7 lies in the page that the old buffer already holds. The new buffer must end with 70
  // here, so the older contents must not land on top of this write.
  array.set(7, 70);
  submit([&](auto& command_buffer) { array.upload(device(), command_buffer); });
  ASSERT_NE(array.buffer(), first);
  const auto words = read_back<std::uint32_t>(array.buffer());
  ASSERT_EQ(words.size(), 2 * kPageSize);
  for (std::uint32_t i = 0; i < array.len(); ++i) ASSERT_EQ(words[i], array.get(i)) << i;
  EXPECT_EQ(words[7], 70u);
}

}  // namespace
}  // namespace tavik_gpu_shared::retained_gpu_array
