/*
 * Checks DenseSlotMap and SecondaryMap, which both find values by a slot index plus a version.
 * DenseSlotMap issues the keys and moves a slot's version on when its occupant leaves, so old keys
 * stop resolving even after the slot is reused. SecondaryMap stores values under keys supplied by
 * the caller and compares versions to decide which value survives. One test compares a long random
 * run with a std::map, and the others use small fixed cases.
 */
#include "tavik_collections/slot_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "counted.hpp"

namespace {

using tavik_collections::DenseSlotMap;
using tavik_collections::SecondaryMap;
using tavik_collections::SlotKey;
using tavik_collections::testing::Counted;
using tavik_collections::testing::Ledger;

// Both fields take part, so two keys of one slot with different versions are separate entries in
// the model; a key issued twice makes emplace fail.
struct KeyOrder {
  bool operator()(SlotKey a, SlotKey b) const { return a.index != b.index ? a.index < b.index : a.version < b.version; }
};

TEST(DenseSlotMapTest, MatchesAModelAndNeverResolvesRemovedKeys) {
  std::mt19937 rng(77);
  DenseSlotMap<int> map;
  std::map<SlotKey, int, KeyOrder> live;
  std::vector<SlotKey> removed;

  for (int step = 0; step < 20'000; ++step) {
    // Inserting whenever the model is empty also keeps live.size() above zero for the modulo in
    // the other branch.
    if (live.empty() || rng() % 2 == 0) {
      const SlotKey key = map.insert(step);
      ASSERT_FALSE(key.is_null());
      ASSERT_EQ(key.version % 2, 1u) << "occupied versions are odd";
      ASSERT_TRUE(live.emplace(key, step).second) << "key handed out twice";
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      ASSERT_EQ(map.remove(it->first), it->second) << "step " << step;
      // The model entry is erased last because it->first is still needed for this second removal
      // and for the list of removed keys.
      ASSERT_EQ(map.remove(it->first), std::nullopt) << "step " << step;
      removed.push_back(it->first);
      live.erase(it);
    }
    ASSERT_EQ(map.len(), live.size());
    // The scan walks all live and all removed keys, and the removed list keeps growing, so it runs
    // on one step in 97.
    if (step % 97 == 0) {
      for (const auto& [key, value] : live) {
        ASSERT_NE(map.get(key), nullptr) << "step " << step;
        ASSERT_EQ(*map.get(key), value) << "step " << step;
      }
      for (const SlotKey key : removed) ASSERT_EQ(map.get(key), nullptr) << "step " << step;
      // keys() and values() are parallel arrays: position d in one belongs to position d in the
      // other.
      for (std::size_t d = 0; d < map.len(); ++d) ASSERT_EQ(map.values()[d], live.at(map.keys()[d]));
    }
  }
  EXPECT_EQ(map.get(SlotKey::null()), nullptr);
}

TEST(DenseSlotMapTest, ReusedSlotGetsANewVersion) {
  DenseSlotMap<int> map;
  const SlotKey first = map.insert(1);
  map.remove(first);
  // If the first key has version 1, the vacated slot is at 2 and the next key gets 3. Even
  // versions mark vacancy and must not resolve.
  EXPECT_EQ(map.get(SlotKey{first.version + 1, first.index}), nullptr) << "a vacant slot's version is no key";
  const SlotKey second = map.insert(2);
  EXPECT_EQ(second.index, first.index);
  EXPECT_EQ(second.version, first.version + 2);
  EXPECT_EQ(map.get(first), nullptr);
  EXPECT_EQ(map.at(second), 2);
}

TEST(SecondaryMapTest, InsertByVersionOfTheOccupant) {
  // Keys of one slot index, oldest first.
  constexpr SlotKey kOld{1, 4}, kSame{3, 4}, kNew{5, 4};
  struct Case {
    const char* name;
    SlotKey present;
    SlotKey inserted;
    std::optional<int> answer;
    std::vector<int> destroyed;  // by the insert
    int value_under_present;     // -1: nothing found under `present`
  };
  // In the wrap-around row, version 1 lies two steps past UINT32_MAX modulo 2^32, so a plain
  // less-than would take the newer key for the older one.
  const Case cases[] = {
      {"same key replaces and answers the old value", kSame, kSame, 1, {}, 2},
      {"newer key destroys the older occupant's value", kOld, kSame, std::nullopt, {1}, -1},
      {"stale key destroys the new value", kNew, kSame, std::nullopt, {2}, 1},
      {"a version that wrapped around is newer", SlotKey{UINT32_MAX, 4}, SlotKey{1, 4}, std::nullopt, {1}, -1},
      {"null key destroys the new value", kSame, SlotKey::null(), std::nullopt, {2}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ledger ledger;
    SecondaryMap<Counted> map;
    map.insert(c.present, Counted(ledger, 1));
    std::optional<Counted> answer = map.insert(c.inserted, Counted(ledger, 2));
    EXPECT_EQ(answer.has_value(), c.answer.has_value());
    if (answer && c.answer) {
      EXPECT_EQ(answer->value(), *c.answer);
    }
    // In the same-key row the replaced value 1 is still alive in `answer`, so nothing counts as
    // destroyed yet.
    EXPECT_EQ(ledger.destroyed, c.destroyed);
    // Keys with the same index share one place, so the length is 1 whichever value survives.
    EXPECT_EQ(map.len(), 1u);
    const Counted* found = map.get(c.present);
    EXPECT_EQ(found ? found->value() : -1, c.value_under_present);
  }
}

TEST(SecondaryMapTest, RemoveOnlyMatchesTheExactKey) {
  SecondaryMap<int> map;
  map.insert(SlotKey{3, 7}, 30);
  // An older version of an occupied slot removes nothing, and neither does an index without an
  // entry.
  EXPECT_EQ(map.remove(SlotKey{1, 7}), std::nullopt);
  EXPECT_EQ(map.remove(SlotKey{3, 8}), std::nullopt);
  EXPECT_EQ(map.remove(SlotKey{3, 7}), 30);
  EXPECT_EQ(map.len(), 0u);
  EXPECT_EQ(map.get(SlotKey{3, 7}), nullptr);
}

}  // namespace
