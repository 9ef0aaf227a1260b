// The tier demand the composer receives: which read-back of the ring is
// used, and how slot words become a per-mesh demand.
#include <gtest/gtest.h>

#include "tavik_meshlet_rt_world/tier_demand.hpp"

namespace tavik_meshlet_rt_world {
namespace {

// Marks a mesh without demand in the expected lists, and a slot word that holds no demand in the
// read-back.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

TierList tiers(std::uint32_t count) {
  TierList list{.address = 0x1000, .tiers = {}};
  for (std::uint32_t t = 0; t < count; ++t) list.tiers.emplace_back(t * 10, 10);
  return list;
}

using Slots = std::array<std::span<const std::byte>, kTierReadbackSlots>;

TEST(TierDemand, TheNewestCompletedReadBackIsUsed) {
  // The two words tell the slots apart: 11 means x was chosen, 22 means y, and 0 stands for an
  // empty result.
  alignas(4) const std::array<std::uint32_t, 1> a{11}, b{22};
  const std::span<const std::byte> x = std::as_bytes(std::span(a)), y = std::as_bytes(std::span(b)), none;
  struct Case {
    Slots slots;
    std::size_t last_written;
    std::uint32_t expected;  // 0: none
  };
  // The search starts at last_written modulo three and steps backwards round the ring. With {x,
  // none, y} and 1, slot 1 is empty, so slot 0 gives 11; with 5 it starts at slot 2 and gives 22.
  for (const Case& c :
       {Case{Slots{x, y, none}, 1, 22}, Case{Slots{x, none, none}, 1, 11}, Case{Slots{none, none, y}, 0, 22},
        Case{Slots{none, x, none}, 0, 11}, Case{Slots{none, none, none}, 2, 0}, Case{Slots{x, none, y}, 5, 22},
        // The slot before the last one written comes before the one after it.
        Case{Slots{none, x, y}, 0, 22}, Case{Slots{x, none, y}, 1, 11}}) {
    const auto words = latest_tier_demand(c.slots, c.last_written);
    EXPECT_EQ(words.empty() ? 0 : words[0], c.expected) << c.last_written;
  }
}

TEST(TierDemand, AMisalignedReadBackEndsTheProgram) {
  alignas(4) const std::array<std::byte, 8> bytes{};
  const std::span<const std::byte> none;
  // Six bytes are not a whole number of words; the next case has a whole word, but it starts two
  // bytes off alignment.
  EXPECT_DEATH(latest_tier_demand(Slots{std::span(bytes).first(6), none, none}, 0), "cast error");
  EXPECT_DEATH(latest_tier_demand(Slots{std::span(bytes).subspan(2, 4), none, none}, 0), "cast error");
}

TEST(TierDemand, EachMeshTakesTheFinestTierOfItsEntriesWithinItsTierCount) {
  struct Entry {
    std::uint32_t mesh, tier_count, demand;
  };
  struct Case {
    std::vector<Entry> entries;
    std::vector<std::uint32_t> expected;
  };
  // Demand 9 on four tiers is held to 3, and demands 1 and 2 for one mesh give 1. A tier count of
  // zero gives 0. The result ends at the highest demanded mesh, so a lone kNone leaves it empty.
  for (const Case& c :
       {Case{{{7, 4, 9}}, {kNone, kNone, kNone, kNone, kNone, kNone, kNone, 3}},
        Case{{{7, 4, 1}, {7, 3, 2}}, {kNone, kNone, kNone, kNone, kNone, kNone, kNone, 1}},
        Case{{{1, 2, kNone}, {0, 3, 0}}, {0}}, Case{{{2, 0, 5}}, {kNone, kNone, 0}}, Case{{{0, 1, kNone}}, {}}}) {
    ClusterBlasSlotTable table;
    std::vector<std::uint32_t> words;
    for (const Entry& e : c.entries) {
      const std::uint32_t first = table.acquire(e.mesh, tiers(e.tier_count));
      if (words.size() <= first) words.resize(std::size_t{first} + 1, kNone);
      // An entry's demand is read from the word at its first slot.
      words[first] = e.demand;
    }
    EXPECT_EQ(collect_tier_demand(table, words), c.expected)
        << c.entries.size() << " entries, mesh " << c.entries[0].mesh;
  }
}

TEST(TierDemand, SlotsBeyondTheReadBackAreNotDemanded) {
  ClusterBlasSlotTable table;
  table.acquire(0, tiers(2));
  const std::uint32_t second = table.acquire(1, tiers(3));
  // The word at index `second` would be mesh 1's, so only mesh 0 appears in the result.
  const std::vector<std::uint32_t> words(second, 0);  // ends before mesh 1's first slot
  EXPECT_EQ(collect_tier_demand(table, words), (std::vector<std::uint32_t>{0}));
}

}  // namespace
}  // namespace tavik_meshlet_rt_world
