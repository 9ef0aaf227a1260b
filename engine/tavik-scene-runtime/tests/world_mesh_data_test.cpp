// The per-node mesh records, the Z-order key and the grouping of attached
// nodes by mesh.
#include "tavik_scene_runtime/mesh_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>

namespace tavik_scene_runtime::world {
namespace {

TEST(MeshDataPointers, RecordsAreTheSixWordsBackToBack) {
  const StreamedMeshSlots slots{10, 11, kNoBuffer, 13, 14};
  const AnimatedMeshWords animated{{20, 21}, 22, 23, 99};
  struct Case {
    std::optional<AnimatedMeshWords> animated;
    unsigned set;
    std::array<std::uint32_t, 6> words;
  };
  // Without animation the set number has no effect. With it, words 1, 2, 3 and 5 come from the
  // animated mesh while words 0 and 4 stay with the streamed one. The set picks word 1 from its
  // pair: 20 for set 0, 21 for set 1.
  const Case cases[] = {
      {std::nullopt, 0, {10, 11, kNoBuffer, 13, 14, 7}},
      {std::nullopt, 1, {10, 11, kNoBuffer, 13, 14, 7}},
      {animated, 0, {10, 20, 22, 23, 14, 99}},
      {animated, 1, {10, 21, 22, 23, 14, 99}},
  };
  for (const Case& c : cases) {
    const MeshDataPointers record = mesh_data_pointers(slots, 7, c.animated, c.set);
    std::array<std::byte, 24> bytes;
    // The record is read as raw bytes, so the test covers its memory layout, six little-endian
    // words in 24 bytes, and not just its members.
    std::memcpy(bytes.data(), &record, bytes.size());
    for (std::size_t w = 0; w < 6; ++w) {
      const std::uint32_t word = std::to_integer<std::uint32_t>(bytes[4 * w]) |
                                 std::to_integer<std::uint32_t>(bytes[4 * w + 1]) << 8 |
                                 std::to_integer<std::uint32_t>(bytes[4 * w + 2]) << 16 |
                                 std::to_integer<std::uint32_t>(bytes[4 * w + 3]) << 24;
      EXPECT_EQ(word, c.words[w]) << "word " << w << " set " << c.set;
    }
  }
  EXPECT_EQ(MeshDataPointers{}.words,
            (std::array<std::uint32_t, 6>{kNoBuffer, kNoBuffer, kNoBuffer, kNoBuffer, kNoBuffer, 0}));
}

TEST(MortonKey, AxisValuesSaturateAtTheRangeEnds) {
  constexpr std::uint32_t kMid = 1u << 20;
  constexpr std::uint32_t kTop = (1u << 21) - 1;
  struct Case {
    float coordinate;
    std::uint32_t axis;
  };
  // An axis counts half units from an offset of 2^20, and the fraction is dropped after the offset
  // is added. So 0.49 gives 0.98 and stays at the middle, while -0.25 gives -0.5 and falls to the
  // step below. NaN is placed at the middle, like the origin.
  const Case cases[] = {
      {0.0f, kMid},
      {0.49f, kMid},
      {0.5f, kMid + 1},
      {-0.25f, kMid - 1},
      {-524288.0f, 0},
      {-600000.0f, 0},
      {524287.5f, kTop},
      {524288.0f, kTop},
      {std::numeric_limits<float>::infinity(), kTop},
      {-std::numeric_limits<float>::infinity(), 0},
      {std::numeric_limits<float>::quiet_NaN(), kMid},
  };
  for (const Case& c : cases) EXPECT_EQ(morton_axis(c.coordinate), c.axis) << c.coordinate;
}

TEST(MortonKey, InterleavesXyzFromTheLowestBit) {
  // 2^20 per axis: bit 20 of x, y and z lands on bits 60, 61 and 62.
  EXPECT_EQ(morton_key({0, 0, 0}), (1ull << 60) | (1ull << 61) | (1ull << 62));
  // One half unit along x sets bit 0; along y bit 1; along z bit 2.
  const std::uint64_t origin = morton_key({0, 0, 0});
  // The exclusive or leaves just the bits that changed. One step up from 2^20 sets the lowest bit
  // of the axis and leaves bit 20 alone.
  EXPECT_EQ(morton_key({0.5f, 0, 0}) ^ origin, 1ull);
  EXPECT_EQ(morton_key({0, 0.5f, 0}) ^ origin, 2ull);
  EXPECT_EQ(morton_key({0, 0, 0.5f}) ^ origin, 4ull);
  // Three saturated axes of 21 bits fill bits 0 to 62, so bit 63 of a key stays clear.
  EXPECT_EQ(morton_key({1e9f, 1e9f, 1e9f}), (1ull << 63) - 1);
}

TEST(GroupByMesh, GroupsFollowFirstAppearanceAndKeepListOrder) {
  const std::uint64_t meshes[] = {1, 2, 1};
  // The keys fall along the list, so ordering the first group by key would give entries 2, 0. The
  // expected 0, 2 shows that a small group keeps list order. Entries are positions in the input,
  // not keys.
  const std::uint64_t keys[] = {30, 20, 10};
  const auto groups = group_by_mesh(meshes, keys);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].mesh, 1u);
  EXPECT_EQ(groups[0].entries, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(groups[1].mesh, 2u);
  EXPECT_EQ(groups[1].entries, (std::vector<std::size_t>{1}));
}

TEST(GroupByMesh, OnlyGroupsOfSixtyFourOrMoreAreOrderedByKey) {
  std::mt19937 random(7);
  for (const std::size_t size : {63u, 64u, 200u}) {
    // One mesh for all entries, so a single group holds the full size under test.
    std::vector<std::uint64_t> meshes(size, 5);
    std::vector<std::uint64_t> keys(size);
    for (auto& key : keys) key = morton_key({float(random() % 1000), float(random() % 1000), float(random() % 1000)});
    const auto groups = group_by_mesh(meshes, keys);
    ASSERT_EQ(groups.size(), 1u);
    std::vector<std::size_t> list_order(size);
    std::iota(list_order.begin(), list_order.end(), 0);
    // The threshold is the largest size that still keeps list order; sorting starts one above it.
    if (size <= kSortedGroupThreshold) {
      EXPECT_EQ(groups[0].entries, list_order) << size;
    } else {
      EXPECT_NE(groups[0].entries, list_order) << size;
      for (std::size_t i = 1; i < size; ++i) {
        // Equal keys may occur among the random positions, and no order between them is required.
        EXPECT_LE(keys[groups[0].entries[i - 1]], keys[groups[0].entries[i]]) << size;
      }
      // Sorting a copy of the positions must give back 0 to size - 1, which shows that ordering by
      // key neither lost nor repeated an entry.
      auto sorted = groups[0].entries;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, list_order) << "every entry once";
    }
  }
}

}  // namespace
}  // namespace tavik_scene_runtime::world
