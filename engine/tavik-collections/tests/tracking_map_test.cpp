/*
 * Tests TrackingSlotMap and TrackingSecondaryMap, whose entries last as long as some copy of their
 * TrackedKey. The primary map issues the handle on insert, a secondary map registers with it when
 * a value is inserted under it, and dropping the last copy announces the plain key to the
 * registered maps. Each map acts on this in its own drain_released(), which removes the entries
 * and returns their values; until then lookups still succeed. The tests cover order, stale keys,
 * threads and maps that die early.
 */
#include "tavik_collections/tracking_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "counted.hpp"

namespace {

using tavik_collections::SlotKey;
using tavik_collections::TrackedKey;
using tavik_collections::TrackingSecondaryMap;
using tavik_collections::TrackingSlotMap;
using tavik_collections::testing::Counted;
using tavik_collections::testing::Ledger;
using tavik_collections::testing::values_of;

using TrackingMapStrings = std::vector<std::string>;

TEST(TrackingMapTest, ReleasingTheLastCopyRemovesTheEntryFromEveryMapAtItsDrain) {
  TrackingSlotMap<std::string> meshes;
  TrackingSecondaryMap<SlotKey, std::string> draw_blocks;
  TrackingSecondaryMap<SlotKey, std::string> physics;

  // The optional lets the test drop its handle at a chosen moment with reset().
  std::optional<TrackedKey> handle = meshes.insert("mesh");
  // A plain SlotKey does not keep the entry alive; it is kept here for lookups after the handles
  // are gone.
  const SlotKey key = handle->key();
  draw_blocks.insert(*handle, "draw");
  physics.insert(*handle, "body");
  EXPECT_EQ(handle->registered_map_count(), 3u);

  std::optional<TrackedKey> copy = handle;
  handle.reset();
  EXPECT_TRUE(meshes.drain_released().empty()) << "a copy still holds the key";

  copy.reset();
  // Released but not yet drained: still reachable.
  EXPECT_EQ(meshes.at(key), "mesh");
  EXPECT_EQ(draw_blocks.at(key), "draw");

  // Draining one map leaves the others alone, so each of the three has to be drained to give up
  // its value.
  EXPECT_EQ(meshes.drain_released(), TrackingMapStrings{"mesh"});
  EXPECT_EQ(draw_blocks.drain_released(), TrackingMapStrings{"draw"});
  EXPECT_EQ(physics.drain_released(), TrackingMapStrings{"body"});
  EXPECT_EQ(meshes.get(key), nullptr);
  EXPECT_EQ(draw_blocks.get(key), nullptr);
  EXPECT_EQ(physics.get(key), nullptr);
  EXPECT_TRUE(meshes.is_empty() && draw_blocks.is_empty() && physics.is_empty());
  // A released key is reported by one drain and not again by the next.
  EXPECT_TRUE(meshes.drain_released().empty());
}

TEST(TrackingMapTest, DrainsRemoveInReleaseOrderAndKeepTheRest) {
  TrackingSlotMap<int> primary;
  TrackingSecondaryMap<SlotKey, int> secondary;
  std::vector<std::optional<TrackedKey>> handles;
  for (int v = 0; v < 5; ++v) {
    handles.emplace_back(primary.insert(v));
    secondary.insert(*handles.back(), 10 * v);
  }
  // The order differs from both insertion and slot order, so the drains below can match it only by
  // following the releases.
  for (int v : {3, 0, 4}) handles[v].reset();

  EXPECT_EQ(primary.drain_released(), (std::vector<int>{3, 0, 4}));
  EXPECT_EQ(secondary.drain_released(), (std::vector<int>{30, 0, 40}));
  for (int v : {1, 2}) {
    EXPECT_EQ(primary.at(handles[v]->key()), v);
    EXPECT_EQ(secondary.at(handles[v]->key()), 10 * v);
  }
  // A new entry may take a freed slot; the old keys must not find it.
  const TrackedKey reused = primary.insert(99);
  // Two survivors plus the new entry.
  EXPECT_EQ(primary.len(), 3u);
  EXPECT_EQ(primary.at(reused.key()), 99);
}

TEST(TrackingMapTest, InsertingTheSameHandleTwiceRegistersTheMapOnce) {
  TrackingSlotMap<int> primary;
  TrackingSecondaryMap<SlotKey, std::string> secondary;
  std::optional<TrackedKey> handle = primary.insert(1);

  EXPECT_EQ(secondary.insert(*handle, "first"), std::nullopt);
  // Replacing a value returns the old one, but the map is already registered with this handle, so
  // the count stays at 2 and the release yields a single value.
  EXPECT_EQ(secondary.insert(*handle, "second"), "first");
  EXPECT_EQ(handle->registered_map_count(), 2u);  // the primary and this map
  EXPECT_EQ(secondary.len(), 1u);

  handle.reset();
  EXPECT_EQ(secondary.drain_released(), TrackingMapStrings{"second"});
}

TEST(TrackingMapTest, StaleHandleDestroysItsValueButStillRegisters) {
  // Two primary maps produce keys of the same slot with different versions.
  TrackingSlotMap<int> old_primary;
  TrackingSlotMap<int> new_primary;
  // The returned handle is a temporary and dies at the end of the statement. Once drained, the
  // slot is vacant, and the next insert reuses it with a higher version than old_primary's first
  // key.
  new_primary.insert(0);  // released at once
  ASSERT_EQ(new_primary.drain_released(), std::vector<int>{0});
  std::optional<TrackedKey> stale = old_primary.insert(1);
  std::optional<TrackedKey> current = new_primary.insert(2);
  // The rest of the test depends on both keys naming the same slot with the stale version lower,
  // hence the fatal assertions.
  ASSERT_EQ(stale->key().index, current->key().index);
  ASSERT_LT(stale->key().version, current->key().version);

  Ledger ledger;
  TrackingSecondaryMap<SlotKey, Counted> secondary;
  secondary.insert(*current, Counted(ledger, 20));
  // An empty answer alone would look like an ordinary first insert; the ledger shows that the new
  // value 10 was destroyed and 20 kept.
  EXPECT_EQ(secondary.insert(*stale, Counted(ledger, 10)), std::nullopt);
  EXPECT_EQ(ledger.destroyed, std::vector<int>{10});
  EXPECT_EQ(secondary.at(current->key()).value(), 20);
  EXPECT_EQ(stale->registered_map_count(), 2u);

  // The release does reach the secondary map, but the slot belongs to the newer version, so the
  // drain must not remove 20.
  stale.reset();
  EXPECT_TRUE(secondary.drain_released().empty());
  EXPECT_EQ(secondary.len(), 1u);
  current.reset();
  EXPECT_EQ(values_of(secondary.drain_released()), std::vector<int>{20});
}

TEST(TrackingMapTest, ReleaseOnAnotherThreadReachesTheOwner) {
  TrackingSlotMap<int> primary;
  TrackingSecondaryMap<SlotKey, int> secondary;
  TrackedKey handle = primary.insert(7);
  secondary.insert(handle, 70);

  // The handle is moved into the thread and dies there as `last`, which makes the worker the one
  // that releases the key. The join comes before the drains so that the release is already done.
  std::thread([moved = std::move(handle)]() mutable { const TrackedKey last = std::move(moved); }).join();

  EXPECT_EQ(primary.drain_released(), std::vector<int>{7});
  EXPECT_EQ(secondary.drain_released(), std::vector<int>{70});
}

TEST(TrackingMapTest, ConcurrentReleasesOfCopiesSendTheKeyOnce) {
  TrackingSlotMap<int> primary;
  TrackingSecondaryMap<SlotKey, int> secondary;
  std::vector<std::thread> threads;
  {
    // The scope drops this thread's own handles while the workers may still be running, so it
    // takes part in the race as well.
    std::vector<TrackedKey> handles;
    for (int v = 0; v < 64; ++v) {
      handles.push_back(primary.insert(v));
      secondary.insert(handles.back(), v);
    }
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([copies = handles] {
        // Each thread drops its copies one by one, racing the others.
        std::vector<TrackedKey> mine = copies;
        while (!mine.empty()) mine.pop_back();
      });
    }
  }
  // Both drains have to wait for the joins, since a running thread could still hold copies and its
  // keys would be missing.
  for (std::thread& thread : threads) thread.join();

  std::vector<int> drained = primary.drain_released();
  // The release order depends on scheduling, so the values are sorted; a missing or repeated key
  // would still differ from 0 to 63.
  std::sort(drained.begin(), drained.end());
  std::vector<int> all(64);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(drained, all);
  EXPECT_EQ(secondary.drain_released().size(), 64u);
  EXPECT_TRUE(primary.is_empty());
  EXPECT_TRUE(secondary.is_empty());
}

TEST(TrackingMapTest, ReleaseAfterAMapIsGoneStillReachesTheOthers) {
  Ledger ledger;
  TrackingSlotMap<Counted> primary;
  std::optional<TrackedKey> handle = primary.insert(Counted(ledger, 1));
  {
    TrackingSecondaryMap<SlotKey, Counted> short_lived;
    short_lived.insert(*handle, Counted(ledger, 2));
  }
  EXPECT_EQ(ledger.destroyed, std::vector<int>{2}) << "the map destroys the values it still holds";
  // Registered after the short-lived map has gone, so the handle has to accept new maps while it
  // has outlived an old one.
  TrackingSecondaryMap<SlotKey, Counted> registered_later;
  registered_later.insert(*handle, Counted(ledger, 3));

  // The release must get past the destroyed map and still reach the primary and the later one.
  handle.reset();
  EXPECT_EQ(values_of(primary.drain_released()), std::vector<int>{1});
  EXPECT_EQ(values_of(registered_later.drain_released()), std::vector<int>{3});
}

TEST(TrackingMapDeathTest, LookupThatMustSucceedIsFatalForAMissingKey) {
  TrackingSlotMap<int> primary;
  TrackingSecondaryMap<SlotKey, int> secondary;
  const TrackedKey handle = primary.insert(1);
  // The key is valid in the primary, but no value was inserted under it here. at() is fatal in
  // that case, while get() answers null.
  EXPECT_DEATH(secondary.at(handle.key()), "called `unwrap\\(\\)` on a missing value");
  // The slot is occupied, but by a different version.
  EXPECT_DEATH(primary.at(SlotKey{3, handle.key().index}), "called `unwrap\\(\\)` on a missing value");
}

}  // namespace
