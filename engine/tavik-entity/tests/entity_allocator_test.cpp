/*
 * Checks the allocator by itself: numbering from 1, reuse in order of release, no live index
 * handed out twice, and the fatal stop on a wrong free. The live set is compared along the way,
 * since entity handles are resolved through it.
 */
#include "tavik_entity/entity_allocator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using tavik_entity::EntityAllocator;

TEST(EntityAllocatorTest, NewIndicesStartAtOne) {
  EntityAllocator allocator;
  EXPECT_EQ(allocator.allocate(), 1u);
  EXPECT_EQ(allocator.allocate(), 2u);
  EXPECT_EQ(allocator.allocate(), 3u);
  EXPECT_FALSE(allocator.is_alive(0));
  EXPECT_EQ(allocator.alive().len(), 3u);
}

TEST(EntityAllocatorTest, ReusesFreedIndicesOldestReleaseFirst) {
  EntityAllocator allocator;
  const std::uint32_t a = allocator.allocate();
  const std::uint32_t b = allocator.allocate();
  const std::uint32_t c = allocator.allocate();
  allocator.free(b);
  allocator.free(a);
  EXPECT_FALSE(allocator.is_alive(a));
  EXPECT_FALSE(allocator.is_alive(b));
  EXPECT_TRUE(allocator.is_alive(c));

  // b was released before a, so 2 comes back before 1; with the queue empty again, counting goes
  // on at 4.
  EXPECT_EQ(allocator.allocate(), b);
  EXPECT_EQ(allocator.allocate(), a);
  EXPECT_EQ(allocator.allocate(), 4u);
  for (std::uint32_t index : {a, b, c, 4u}) {
    ASSERT_NE(allocator.alive().get(index), nullptr) << index;
    EXPECT_EQ(*allocator.alive().get(index), index) << "the live set stores each index under itself";
  }
  EXPECT_EQ(allocator.alive().len(), 4u);
}

TEST(EntityAllocatorTest, NeverHandsOutALiveIndex) {
  EntityAllocator allocator;
  std::vector<std::uint32_t> live;
  std::vector<bool> is_live(1);  // index 0 is never handed out
  for (std::uint32_t step = 0; step < 2000; ++step) {
    // Allocates on two steps out of three, so the live set grows while the frees keep supplying
    // indices to reuse.
    if (live.empty() || step % 3 != 0) {
      const std::uint32_t index = allocator.allocate();
      ASSERT_NE(index, 0u);
      // Indices grow by one at a time, so the table needs an entry only up to the highest one
      // seen; new entries start as not live.
      if (index >= is_live.size()) is_live.resize(index + 1);
      ASSERT_FALSE(is_live[index]) << "index " << index << " handed out while live";
      is_live[index] = true;
      live.push_back(index);
    } else {
      // The choice depends only on the step and the number of live indices, so a failure repeats
      // exactly.
      const std::uint32_t index = live[(step * 7919u) % live.size()];
      std::erase(live, index);
      is_live[index] = false;
      allocator.free(index);
    }
    ASSERT_EQ(allocator.alive().len(), live.size());
  }
}

TEST(EntityAllocatorDeathTest, FreeingAnIndexThatIsNotLiveIsFatal) {
  EntityAllocator allocator;
  const std::uint32_t index = allocator.allocate();
  // index is 1, so 2 was never allocated; the check further down covers the other case, an index
  // freed twice.
  EXPECT_DEATH(allocator.free(index + 1), "called `unwrap\\(\\)` on a missing value");
  allocator.free(index);
  EXPECT_DEATH(allocator.free(index),
               "panicked at .*entity_allocator\\.cpp:[0-9]+:[0-9]+:\n"
               "called `unwrap\\(\\)` on a missing value");
}

}  // namespace
