// The grid's constants, centre placement and pass list, and its upkeep
// passes run on lavapipe.
#include "tavik_gpu_hash_grid/gpu_hash_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "../../tavik-gpu-shared/tests/gpu_test_support.hpp"

namespace tavik_gpu_hash_grid {
namespace {

using Words = std::vector<std::uint32_t>;

// Comparing raw words checks the field order and padding as well as the values. The copy has room
// for 12 words (48 bytes), so a larger struct would write past the vector, while the words a
// smaller one leaves untouched stay zero.
Words words_of(const GpuHashGridConstants& constants) {
  Words words(12);
  std::memcpy(words.data(), &constants, sizeof(constants));
  return words;
}

std::vector<std::string_view> names(const std::vector<GridPass>& passes) {
  std::vector<std::string_view> result;
  for (const GridPass& pass : passes) result.push_back(pass.name);
  return result;
}

class GpuHashGridTest : public ::testing::Test {
 protected:
  // Toggle values outlive a test: the centre test below ends with an offset of 2, which would
  // shift the centre for whichever test runs next.
  void SetUp() override {
    kFreezeCenter.set(false);
    kCenterOffset.set(0.0f);
  }
};

// The description gives 7 before 9, but words 1 and 2 must hold 9 and then 7.
TEST_F(GpuHashGridTest, ConstantsComeFromTheDescriptionWithCountsSwapped) {
  const GpuHashGrid grid({0.5f, 7, 9, 2.0f, 64});
  EXPECT_EQ(words_of(grid.constants()), (Words{std::bit_cast<std::uint32_t>(0.5f), 9, 7, 0,
                                               std::bit_cast<std::uint32_t>(2.0f), 0, 0, 0, 0, 64, 0x40000000, 0}));
  // Two counts of 1024 and 512 multiply to 524288 cells, and at one 4-byte word per cell that
  // makes 2097152 bytes.
  EXPECT_EQ(GpuHashGrid({0, 1024, 512, 0, 0}).buffer_size_in_bytes(), 2097152u);
}

TEST_F(GpuHashGridTest, NewBuffersAreClearedAndAFirstFrameHasNoPreviousList) {
  GpuHashGrid grid({1, 4, 4, 1, 8});
  const auto first = grid.prepare_frame({}, 1, {});
  EXPECT_EQ(names(first), (std::vector<std::string_view>{"Clear hash buffer", "Clear cell decay buffer",
                                                         "Clear hash grid counters", "Fill purge entries indirect args",
                                                         "Purge entries"}));
  // With all three flags set the buffers count as already filled, so the hash and decay clears
  // must vanish: repeating them would wipe the entries kept from earlier frames. The counters are
  // still cleared, since they are rebuilt each frame.
  const auto later = grid.prepare_frame({}, 2, {true, true, true});
  EXPECT_EQ(names(later), (std::vector<std::string_view>{"Clear hash grid counters", "Fill purge entries indirect args",
                                                         "Purge entries"}));
  const GridPass& purge = later.back();
  EXPECT_EQ(purge.kind, GridPassKind::DispatchIndirect);
  EXPECT_EQ(purge.pipeline, "purge-entries");
  EXPECT_EQ(purge.bindings, (std::vector<GridBinding>{{GridBuffer::Hash, true},
                                                      {GridBuffer::DecayCell, true},
                                                      {GridBuffer::TileIndex, true},
                                                      {GridBuffer::PreviousTileIndex, false},
                                                      {GridBuffer::KilledEntries, true}}));
  // The words are the frame number, the freeze flag and the last value of the description, 8,
  // which is the age limit for entries.
  EXPECT_EQ(purge.push_constants, (Words{2, 0, 8}));
}

// The view direction has to be normalised before the offset is applied: 2 units along {0, 0, 5}
// move z from 3 to 5, whereas the raw vector would move it to 13.
TEST_F(GpuHashGridTest, CentreFollowsTheCameraAlongItsViewAxisUnlessFrozen) {
  GpuHashGrid grid({1, 4, 4, 1, 8});
  grid.prepare_frame({{1, 2, 3}, {0, 0, 5}}, 1, {});
  EXPECT_EQ(grid.constants().center, (std::array<float, 3>{1, 2, 3}));
  kCenterOffset.set(2.0f);
  grid.prepare_frame({{1, 2, 3}, {0, 0, 5}}, 2, {});
  EXPECT_EQ(grid.constants().center, (std::array<float, 3>{1, 2, 5}));

  kFreezeCenter.set(true);
  // The first frame after the freeze is switched on still takes the new camera, so the centre
  // moves from {1, 2, 5} to {10, 2, 0}. It is held only from the next frame on.
  const auto passes = grid.prepare_frame({{10, 0, 0}, {0, 3, 0}}, 3, {});
  EXPECT_EQ(grid.constants().center, (std::array<float, 3>{10, 2, 0}));
  EXPECT_EQ(grid.constants().freeze, 1u);
  EXPECT_EQ(passes.back().push_constants[1], 1u);
  grid.prepare_frame({{-50, 7, 7}, {1, 0, 0}}, 4, {});
  EXPECT_EQ(grid.constants().center, (std::array<float, 3>{10, 2, 0}));

  kFreezeCenter.set(false);
  grid.prepare_frame({{-50, 7, 7}, {1, 0, 0}}, 5, {});
  // Once released, the centre follows the camera again in the same frame: -50 plus the offset of 2
  // gives -48.
  EXPECT_EQ(grid.constants().center, (std::array<float, 3>{-48, 7, 7}));
  EXPECT_EQ(grid.constants().frame, 5u);
  EXPECT_EQ(grid.constants().freeze, 0u);
}

class GpuHashGridGpuTest : public tavik_gpu_test::GpuTest {
 protected:
  // The frozen test returns with the freeze still on. Without this reset, a purge test run after
  // it would keep entry 5 and fail.
  void SetUp() override {
    kFreezeCenter.set(false);
    kCenterOffset.set(0.0f);
  }
  // What an owner's pass would leave: `values` written at word `first` of `buffer`.
  void write_words(const std::shared_ptr<api::Buffer>& buffer, std::uint32_t first, const Words& values) {
    const auto staging = device().create_buffer_with_data(
        "owner data", {.location = api::MemoryLocation::CpuToGpu}, std::as_bytes(std::span(values)));
    submit([&](api::CommandBuffer& command_buffer) {
      auto dma = command_buffer.begin_dma();
      // `first` counts 32-bit words while the copy takes byte offsets and sizes, hence the factor
      // 4 on both.
      dma->copy_buffer_to_buffer_range(staging, 0, buffer, first * 4ull, values.size() * 4ull);
      command_buffer.end_dma(std::move(dma));
    });
  }
};

// The age limit is 4 frames and the second update runs at frame 10, so the ages are 9, 1 and 0 and
// only entry 5 goes. The owner's data must be written between the two updates, because the first
// one creates and clears the buffers.
TEST_F(GpuHashGridGpuTest, EntriesUnusedForTooLongArePurgedAndTheRestStayListed) {
  GpuHashGrid grid({1, 8, 8, 1, 4});
  GpuHashGridResources first;
  submit([&](api::CommandBuffer& command_buffer) { first = grid.update(device(), command_buffer, pipelines(), {}, 1); });
  EXPECT_EQ(first.previous_tile_index_buffer, nullptr);
  EXPECT_EQ(read_back<std::uint32_t>(first.hash_buffer), Words(64, 0u));
  EXPECT_EQ(read_back<std::uint32_t>(first.tile_index_buffer)[0], 0u);
  // The owner used entries 5, 6 and 7 in frames 1, 9 and 10.
  write_words(first.tile_index_buffer, 0, {3, 5, 6, 7});
  write_words(first.hash_buffer, 5, {100, 101, 102});
  // Each decay cell holds the frame in which its entry was last used, at the same index as the
  // entry's hash word.
  write_words(first.decay_cell_buffer, 5, {1, 9, 10});

  GpuHashGridResources second;
  submit([&](api::CommandBuffer& command_buffer) { second = grid.update(device(), command_buffer, pipelines(), {}, 10); });
  EXPECT_EQ(second.hash_buffer, first.hash_buffer);
  // The list written in one frame becomes the input of the next, and the surviving entries are
  // appended to a different buffer, so reading and writing never share one.
  EXPECT_EQ(second.previous_tile_index_buffer, first.tile_index_buffer);
  EXPECT_NE(second.tile_index_buffer, first.tile_index_buffer);

  const Words hash = read_back<std::uint32_t>(second.hash_buffer);
  EXPECT_EQ((Words{hash[5], hash[6], hash[7]}), (Words{0, 101, 102}));
  EXPECT_EQ(read_back<std::uint32_t>(second.decay_cell_buffer)[5], 0u);
  const Words killed = read_back<std::uint32_t>(second.killed_entries_buffer);
  // Word 0 is the count and the entry indices follow, as in the tile index list.
  EXPECT_EQ((Words{killed[0], killed[1]}), (Words{1, 5}));
  const Words listed = read_back<std::uint32_t>(second.tile_index_buffer);
  // A wrong count ends the test here, before the two list words are read as entries.
  ASSERT_EQ(listed[0], 2u);
  Words kept{listed[1], listed[2]};
  // Sorting keeps the check independent of the order in which the shader's invocations append the
  // survivors.
  std::ranges::sort(kept);
  EXPECT_EQ(kept, (Words{6, 7}));
}

// Entry 5 is 49 frames old at frame 50, far beyond the limit of 4, so nothing but the freeze can
// keep it.
TEST_F(GpuHashGridGpuTest, AFrozenGridKeepsEveryEntry) {
  GpuHashGrid grid({1, 8, 8, 1, 4});
  GpuHashGridResources first;
  submit([&](api::CommandBuffer& command_buffer) { first = grid.update(device(), command_buffer, pipelines(), {}, 1); });
  write_words(first.tile_index_buffer, 0, {1, 5});
  write_words(first.hash_buffer, 5, {100});
  write_words(first.decay_cell_buffer, 5, {1});
  kFreezeCenter.set(true);
  GpuHashGridResources second;
  submit([&](api::CommandBuffer& command_buffer) { second = grid.update(device(), command_buffer, pipelines(), {}, 50); });
  EXPECT_EQ(read_back<std::uint32_t>(second.hash_buffer)[5], 100u);
  EXPECT_EQ(read_back<std::uint32_t>(second.killed_entries_buffer)[0], 0u);
  EXPECT_EQ(read_back<std::uint32_t>(second.tile_index_buffer)[1], 5u);
}

}  // namespace
}  // namespace tavik_gpu_hash_grid
