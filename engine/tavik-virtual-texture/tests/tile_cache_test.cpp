#include "tavik_virtual_texture/tile_cache.hpp"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavik_virtual_texture {
namespace {

using ::testing::ElementsAre;

PageKey page(std::uint32_t x) { return {7, 0, x, 0}; }

// Fills tiles 0..n-1 with pages 0..n-1.
void fill(TileCache& cache, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto tile = cache.allocate();
    ASSERT_EQ(tile, i);
    cache.set_resident(*tile, page(i));
  }
}

TEST(TileCacheAllocation, HandsOutTilesInOrderAndFreeNowReturnsAtOnce) {
  TileCache cache(4);
  EXPECT_EQ(cache.allocate(), 0u);
  EXPECT_EQ(cache.allocate(), 1u);
  EXPECT_EQ(cache.allocate(), 2u);
  EXPECT_EQ(cache.used(), 3u);
  cache.free_now(1);
  EXPECT_EQ(cache.used(), 2u);
  EXPECT_EQ(cache.allocate(), 1u);
  EXPECT_EQ(cache.allocate(), 3u);
  EXPECT_EQ(cache.allocate(), std::nullopt);
  EXPECT_EQ(cache.free_count(), 0u);
  EXPECT_EQ(cache.used(), 4u);
}

TEST(TileCacheAllocation, ATileAlreadyFreeIsRefusedAndHandedOutOnce) {
  // Each way of giving a tile back twice, or one never handed out: the second
  // must be refused, or the free stack holds the tile twice and two pages get it.
  const struct {
    const char* name;
    bool first_release;   // release (quarantine) or free_now first
    bool second_release;  // then release or free_now again
  } cases[] = {
      {"release twice", true, true},
      {"free_now twice", false, false},
      {"release then free_now", true, false},
      {"free_now then release", false, true},
  };
  for (const auto& c : cases) {
    TileCache cache(2);
    const auto tile = cache.allocate();
    ASSERT_EQ(tile, 0u);
    cache.set_resident(*tile, page(0));
    EXPECT_TRUE(c.first_release ? cache.release(*tile) : cache.free_now(*tile)) << c.name;
    EXPECT_FALSE(c.second_release ? cache.release(*tile) : cache.free_now(*tile)) << c.name;
    EXPECT_EQ(cache.refused_frees(), 1u) << c.name;
    EXPECT_EQ(cache.used(), 0u) << c.name;
    for (int i = 0; i < 4; ++i) cache.begin_frame();
    std::vector<std::uint32_t> handed;
    while (const auto next = cache.allocate()) handed.push_back(*next);
    std::ranges::sort(handed);
    EXPECT_THAT(handed, ElementsAre(0u, 1u)) << c.name << ": each tile once";
  }
  TileCache fresh(1);
  EXPECT_FALSE(fresh.release(0)) << "a tile never handed out";
  EXPECT_EQ(fresh.free_count(), 1u);
}

TEST(TileCacheQuarantine, ReleasedTileReturnsAtTheThirdTick) {
  TileCache cache(1);
  cache.begin_frame();
  cache.begin_frame();  // tick t = 2
  const auto tile = cache.allocate();
  ASSERT_EQ(tile, 0u);
  cache.set_resident(*tile, page(0));
  cache.release(*tile);
  EXPECT_EQ(cache.used(), 0u);
  EXPECT_EQ(cache.allocate(), std::nullopt) << "same tick";
  for (const std::uint64_t tick : {3u, 4u}) {
    cache.begin_frame();
    ASSERT_EQ(cache.tick(), tick);
    EXPECT_EQ(cache.allocate(), std::nullopt) << "tick " << tick;
  }
  cache.begin_frame();
  EXPECT_EQ(cache.tick(), 5u);
  EXPECT_EQ(cache.allocate(), 0u);
}

TEST(TileCacheQuarantine, EvictedTilesComeBackInReleaseOrder) {
  TileCache cache(3);
  fill(cache, 3);
  for (int i = 0; i < 20; ++i) cache.begin_frame();
  cache.touch(0, 40);  // tile 0 stays wanted
  EXPECT_THAT(cache.evict(3), ElementsAre(EvictedTile{1, page(1)}, EvictedTile{2, page(2)}));
  EXPECT_EQ(cache.used(), 1u);
  for (int i = 0; i < 3; ++i) cache.begin_frame();
  EXPECT_EQ(cache.free_count(), 2u);
  // Pushed 1 then 2; the stack hands out the last first.
  EXPECT_EQ(cache.allocate(), 2u);
  EXPECT_EQ(cache.allocate(), 1u);
}

TEST(TileCacheEviction, TakesOldestStampsFirstWithTiesToLowerTiles) {
  const struct {
    std::vector<std::uint32_t> stamps;  // per tile, before one touch at 100
    std::uint32_t count;
    std::vector<std::uint32_t> evicted;
  } cases[] = {
      {{50, 10, 10, 30, 10}, 2, {1, 2}},
      {{50, 10, 10, 30, 10}, 4, {1, 2, 3, 4}},  // all candidates go, in tile order
      {{50, 10, 10, 30, 10}, 9, {1, 2, 3, 4}},
      {{83, 84, 85, 70, 90}, 5, {3}},  // threshold 100 - 16: only stamps below it
      {{5, 5, 5, 5, 5}, 3, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    TileCache cache(static_cast<std::uint32_t>(c.stamps.size()));
    fill(cache, static_cast<std::uint32_t>(c.stamps.size()));
    for (std::uint32_t tile = 0; tile < c.stamps.size(); ++tile) cache.touch(tile, c.stamps[tile]);
    cache.touch(0, 100);  // tile 0 is the newest and stays
    std::vector<std::uint32_t> tiles;
    for (const EvictedTile& evicted : cache.evict(c.count)) {
      EXPECT_EQ(evicted.page, page(evicted.tile));
      tiles.push_back(evicted.tile);
    }
    EXPECT_EQ(tiles, c.evicted) << "count " << c.count;
    EXPECT_EQ(cache.evictions(), c.evicted.size());
    EXPECT_EQ(cache.used(), c.stamps.size() - c.evicted.size());
  }
}

TEST(TileCacheEviction, RefusesWhenEverythingWasWantedLately) {
  TileCache cache(3);
  fill(cache, 3);
  for (std::uint32_t tile = 0; tile < 3; ++tile) cache.touch(tile, 100 - tile);  // all within 16 of 100
  EXPECT_TRUE(cache.evict(2).empty());
  EXPECT_TRUE(cache.evict(1).empty());
  EXPECT_EQ(cache.eviction_refusals(), 2u);
  EXPECT_TRUE(cache.evict(0).empty());
  EXPECT_EQ(cache.eviction_refusals(), 2u) << "evict(0) is no refusal";
  EXPECT_EQ(cache.used(), 3u);
  // Reserved tiles are never candidates.
  TileCache reserved(2);
  ASSERT_TRUE(reserved.allocate());
  for (int i = 0; i < 40; ++i) reserved.begin_frame();
  EXPECT_TRUE(reserved.evict(1).empty());
  EXPECT_EQ(reserved.eviction_refusals(), 1u);
}

TEST(TileCacheEviction, StampsWithTheTickUntilFirstTouch) {
  TileCache cache(3);
  for (int i = 0; i < 5; ++i) cache.begin_frame();
  fill(cache, 1);  // stamped 5
  for (int i = 0; i < 16; ++i) cache.begin_frame();
  EXPECT_TRUE(cache.evict(1).empty()) << "now 21, threshold 5: stamp 5 is not below it";
  cache.begin_frame();
  EXPECT_THAT(cache.evict(1), ElementsAre(EvictedTile{0, page(0)}));
  // After a touch, new tiles take the newest stamp.
  cache.touch(2, 40);
  const auto tile = cache.allocate();
  ASSERT_EQ(tile, 1u);
  cache.set_resident(*tile, page(1));
  cache.touch(*tile, 30);  // max: stays 40
  for (int i = 0; i < 10; ++i) cache.begin_frame();
  EXPECT_TRUE(cache.evict(1).empty()) << "stamp 40 against newest stamp 40";
  cache.touch(2, 57);
  EXPECT_THAT(cache.evict(1), ElementsAre(EvictedTile{1, page(1)}));
}

TEST(TileCacheEviction, StaleTilesAgeWithTheTickWhenNothingIsTouched) {
  // Every resident tile was wanted at stamp 50, then nothing resident is
  // wanted again: the ticks alone must make them evictable.
  TileCache cache(2);
  fill(cache, 2);
  for (std::uint32_t tile = 0; tile < 2; ++tile) cache.touch(tile, 50);
  while (cache.tick() < 66) cache.begin_frame();
  EXPECT_TRUE(cache.evict(1).empty()) << "tick 66: stamp 50 is not below 50";
  cache.begin_frame();
  EXPECT_THAT(cache.evict(1), ElementsAre(EvictedTile{0, page(0)}));
}

}  // namespace
}  // namespace tavik_virtual_texture
