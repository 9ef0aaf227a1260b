// Free-list allocation and range bookkeeping on the CPU, the patch encoding,
// and the GPU mirror read back from lavapipe after random edit sequences.
#include "tavik_gpu_shared/freelist_buffer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "gpu_test_support.hpp"

namespace tavik_gpu_shared::freelist_buffer {
namespace {

using Ranges = std::vector<IndexRange>;

// The null pipeline is enough because the tests that use this helper never call update.
FreelistBuffer<std::uint32_t> cpu_buffer(std::uint64_t capacity = 0) {
  return FreelistBuffer<std::uint32_t>(nullptr, "cpu", 7u, capacity, false);
}

TEST(RangeList, KeepsTheUnionSortedAndMerged) {
  struct Case {
    Ranges added;
    Ranges expected;
  };
  // Ranges are half-open, so {2, 5} and {5, 7} touch and merge, while {0, 2} and {3, 4} leave
  // index 2 out and stay apart. In the fourth case {1, 9} bridges three ranges at once, and in the
  // last one the empty {3, 3} leaves no trace.
  const std::vector<Case> cases = {
      {{{2, 5}, {0, 8}}, {{0, 8}}},
      {{{2, 5}, {5, 7}}, {{2, 7}}},
      {{{10, 12}, {0, 2}, {5, 6}}, {{0, 2}, {5, 6}, {10, 12}}},
      {{{0, 2}, {4, 6}, {8, 10}, {1, 9}}, {{0, 10}}},
      {{{0, 2}, {6, 8}, {3, 4}}, {{0, 2}, {3, 4}, {6, 8}}},
      {{{4, 6}, {3, 3}, {2, 4}}, {{2, 6}}},
  };
  for (const Case& c : cases) {
    RangeList list;
    for (const IndexRange& r : c.added) list.add(r);
    EXPECT_EQ(list.ranges(), c.expected);
  }
}

TEST(FreelistBuffer, InsertsFirstFitAndGrowsByHalf) {
  auto buffer = cpu_buffer();
  const std::array<std::uint32_t, 3> three{1, 2, 3};
  const std::array<std::uint32_t, 2> two{8, 9};
  const std::array<std::uint32_t, 1> one{4};
  EXPECT_EQ(buffer.insert(three), (FreelistRange{0, 3}));
  EXPECT_EQ(buffer.capacity(), 3u);
  // One more slot is needed, but the capacity rises from 3 to 5, half of it rounded up, which
  // leaves index 4 free.
  EXPECT_EQ(buffer.insert(one), (FreelistRange{3, 1}));
  EXPECT_EQ(buffer.capacity(), 5u);
  EXPECT_EQ(buffer.free_ranges().ranges(), (Ranges{{4, 5}}));
  EXPECT_EQ(buffer.data()[4], 7u);  // grown slots hold the fill value

  // The free ranges are now {0, 3} and {4, 5}. Two elements go to the front of the first, the
  // lowest range that holds them, and index 2 remains as a remainder.
  buffer.remove({0, 3});
  EXPECT_EQ(buffer.insert(two), (FreelistRange{0, 2}));
  EXPECT_EQ(buffer.free_ranges().ranges(), (Ranges{{2, 3}, {4, 5}}));
  EXPECT_EQ(buffer.allocated_count(), 3u);
}

TEST(FreelistBuffer, NeighbouringRemovalsMergeAndRefill) {
  auto buffer = cpu_buffer();
  const std::vector<std::uint32_t> values(4, 1u);
  const auto a = buffer.insert(values);
  const auto b = buffer.insert(values);
  const auto capacity = buffer.capacity();
  buffer.remove(a);
  buffer.remove(b);
  const std::vector<std::uint32_t> eight(8, 2u);
  // Eight elements fit without growth only if the two freed ranges of four have become one.
  EXPECT_EQ(buffer.insert(eight), (FreelistRange{0, 8}));
  EXPECT_EQ(buffer.capacity(), capacity);
}

TEST(FreelistBuffer, GrowthExtendsATrailingFreeRange) {
  auto buffer = cpu_buffer(4);
  const std::vector<std::uint32_t> values(3, 1u);
  buffer.insert(values);  // [3, 4) stays free and ends at the capacity
  const std::vector<std::uint32_t> five(5, 2u);
  // The insert begins in the free slot 3 and runs on into the new space. The capacity grows by the
  // full five elements, not by the four that are missing, so index 8 is left over.
  EXPECT_EQ(buffer.insert(five), (FreelistRange{3, 5}));
  EXPECT_EQ(buffer.capacity(), 4u + 5u);
  EXPECT_EQ(buffer.free_ranges().ranges(), (Ranges{{8, 9}}));
}

TEST(FreelistBufferDeathTest, RejectsEmptyInsertsAndOutOfRangeViews) {
  auto buffer = cpu_buffer(4);
  EXPECT_DEATH(buffer.insert(std::span<const std::uint32_t>()), "Cannot insert an empty slice.");
  // A FreelistRange is a start and a count, so {3, 2} ends at 5, one past the capacity of 4.
  EXPECT_DEATH(buffer.get_mut({3, 2}), "index out of bounds: the len is 4 but the index is 5");
}

TEST(PatchEncoding, GroupsCarryRunStartsAndRelativeOffsets) {
  const Ranges dirty{{0, 5}, {10, 12}};
  const PatchEncoding patch = encode_patch(dirty, 6);
  // Five elements of six words plus two of six make 30 + 12 = 42 words, which fill one group of 32
  // and part of a second.
  EXPECT_EQ(patch.total_words, 42u);
  EXPECT_EQ(patch.groups, 2u);
  // Each group has a word of flags and the index of its first offset. Group 0 has runs starting at
  // staging words 0 and 30, hence bits 0 and 30; group 1 starts inside a run, yet sets bit 0 to be
  // readable by itself, and its offsets begin at index 2.
  EXPECT_EQ(patch.offset_data, (std::vector<std::uint32_t>{1u | (1u << 30), 0, 1u, 2}));
  // The second run goes to word 10 * 6 = 60 from staging word 30, so 30 is added. Group 1 starts
  // anew: its first word belongs at 62.
  EXPECT_EQ(patch.offsets, (std::vector<std::uint32_t>{0, 30, 62}));
}

// Replays the kernel's arithmetic: the destination of every staging word.
std::vector<std::uint32_t> destinations(const PatchEncoding& patch) {
  std::vector<std::uint32_t> result;
  for (std::uint32_t i = 0; i < patch.total_words; ++i) {
    const std::uint32_t g = i / 32;
    const std::uint32_t k = i % 32;
    const std::uint32_t flags = patch.offset_data[2 * g];
    std::uint32_t sum = 0;
    std::uint32_t index = patch.offset_data[2 * g + 1];
    // Every flag up to and including bit k takes the next offset, and the sum restarts with each
    // group. Staging word 31 of the test above gives 0 + 30 + 31 = 61, the second word of the
    // second run.
    for (std::uint32_t t = 0; t <= k; ++t) {
      if ((flags >> t) & 1u) sum += patch.offsets[index++];
    }
    result.push_back(sum + k);
  }
  return result;
}

TEST(PatchEncoding, EveryStagingWordLandsOnItsElement) {
  struct Case {
    Ranges dirty;
    std::uint32_t words;
  };
  // The cases mix several short runs within one group with long runs that cross group boundaries,
  // at one, three and six words per element.
  const std::vector<Case> cases = {
      {{{0, 5}, {10, 12}}, 6},
      {{{3, 4}, {5, 6}, {7, 8}, {40, 41}, {100, 140}}, 1},
      {{{0, 32}, {33, 65}}, 1},  // a run ending exactly on a group boundary
      {{{1, 2}, {9, 10}, {30, 31}, {90, 200}}, 3},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> expected;
    for (const IndexRange& r : c.dirty) {
      for (std::uint64_t w = r.start * c.words; w < r.end * c.words; ++w)
        expected.push_back(static_cast<std::uint32_t>(w));
    }
    EXPECT_EQ(destinations(encode_patch(c.dirty, c.words)), expected);
  }
}

class FreelistGpuTest : public tavik_gpu_test::GpuTest {};

// Six words without padding, so the elements can be compared word by word after the read-back.
struct Element24 {
  std::array<std::uint32_t, 6> words;
};

// The route an update is expected to take. The test derives it from the state before the update;
// the buffer does not report it.
enum class Path { Full, Resize, Patch, Nothing };

// Applies one to eight random edits per frame, updates the GPU copy and compares it with the whole
// CPU array, so an error shows in the frame that caused it.
template <typename T>
void run_random_edits(bool patch_only, std::uint32_t seed, T fill,
                      const std::function<T(std::mt19937&)>& random_value) {
  FreelistBuffer<T> buffer(FreelistGpuTest::pipelines().get_pipeline("patch_freelist_buffer"), "random edits", fill, 0,
                           patch_only);
  std::mt19937 rng(seed);
  std::vector<FreelistRange> live;
  std::array<int, 4> paths{};
  for (int frame = 0; frame < 40; ++frame) {
    const int edits = static_cast<int>(rng() % 8) + 1;
    for (int e = 0; e < edits; ++e) {
      // Out of ten values, five insert, two remove, two rewrite and one only marks dirty. With
      // nothing live the edit is always an insert, as the others need a range to pick.
      const std::uint32_t op = rng() % 10;
      if (op < 5 || live.empty()) {
        std::vector<T> values(rng() % 24 + 1);
        for (T& v : values) v = random_value(rng);
        live.push_back(buffer.insert(values));
      } else if (op < 7) {
        const std::size_t i = rng() % live.size();
        buffer.remove(live[i]);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (op < 9) {
        for (T& v : buffer.get_mut(live[rng() % live.size()])) v = random_value(rng);
      } else {
        // The values stay the same here, so this adds dirty elements without changing the expected
        // contents.
        buffer.mark_dirty(live[rng() % live.size()]);
      }
    }
    // These values have to be taken before the update, which empties the dirty ranges and may
    // replace the buffer.
    const std::uint64_t dirty = buffer.dirty_ranges().total();
    const bool had_buffer = buffer.buffer() != nullptr;
    const bool grew = buffer.capacity_changed();
    const auto before = buffer.buffer();
    FreelistGpuTest::submit([&](tavik_render_backend_api::CommandBuffer& command_buffer) {
      buffer.update(FreelistGpuTest::device(), command_buffer);
    });
    // At a capacity of 40, 21 dirty elements count as many and 20 do not.
    const bool many = dirty > buffer.capacity() / 2;
    // The first update is always Full because no buffer exists yet. After that a patch_only buffer
    // goes to Resize where another would be written in full.
    const Path path = !had_buffer || (many && !patch_only) ? Path::Full
                      : (grew || many)                     ? Path::Resize
                      : dirty > 0                          ? Path::Patch
                                                           : Path::Nothing;
    ++paths[static_cast<int>(path)];
    if (path == Path::Patch) {
      // A patch writes in place, so the buffer object must be the same as before.
      EXPECT_EQ(buffer.buffer(), before);
    }
    EXPECT_TRUE(buffer.dirty_ranges().empty());
    ASSERT_NE(buffer.buffer(), nullptr);
    const auto gpu = FreelistGpuTest::read_back<std::uint32_t>(buffer.buffer());
    // Covers the whole capacity, so free slots and their fill values have to match too.
    std::vector<std::uint32_t> cpu(buffer.capacity() * sizeof(T) / 4);
    std::memcpy(cpu.data(), buffer.data().data(), cpu.size() * 4);
    ASSERT_EQ(gpu, cpu) << "frame " << frame << " seed " << seed;
  }
  // Guards against a random mix that skips a route and passes without testing it. Nothing is not
  // required to occur.
  EXPECT_GT(paths[static_cast<int>(Path::Full)], 0);
  EXPECT_GT(paths[static_cast<int>(Path::Resize)], 0);
  EXPECT_GT(paths[static_cast<int>(Path::Patch)], 0);
}

TEST_F(FreelistGpuTest, RandomEditsReadBackEqualToTheCpuArray) {
  const auto element24 = [](std::mt19937& rng) {
    Element24 e{};
    for (auto& w : e.words) w = rng();
    return e;
  };
  // The words all differ, so a fill written at a wrong word offset would show.
  const Element24 fill{{0xF1F1F1F1u, 1, 2, 3, 4, 5}};
  // Fixed seeds give the same raw random sequence on every run, so the frame and seed in a failure
  // message are enough to repeat it.
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    run_random_edits<Element24>(false, seed, fill, element24);
    run_random_edits<Element24>(true, seed, fill, element24);
  }
  run_random_edits<std::uint32_t>(false, 9, 0xABCDEF01u, [](std::mt19937& rng) { return std::uint32_t(rng()); });
}

// With every scope timed, the timestamp results are copied into a buffer made
// when recording ends; the bindless table the patch dispatches bind may still
// name memory that buffer now occupies, so the copy must wait for them (the
// synchronization check reports a write-after-read hazard otherwise).
class TimedFreelistGpuTest : public tavik_gpu_test::TimedGpuTest {};

TEST_F(TimedFreelistGpuTest, TimedPatchesReadBackEqualToTheCpuArray) {
  run_random_edits<std::uint32_t>(false, 9, 0xABCDEF01u, [](std::mt19937& rng) { return std::uint32_t(rng()); });
  // The same seed repeats the same edits, this time with patch_only set.
  run_random_edits<std::uint32_t>(true, 9, 0xABCDEF01u, [](std::mt19937& rng) { return std::uint32_t(rng()); });
}

}  // namespace
}  // namespace tavik_gpu_shared::freelist_buffer
