// Lookups run many times a frame: hashing a key and looking a loaded asset up
// allocate nothing. This program replaces the global allocation functions to
// count the allocations made on a thread while it asks for them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "streamer_fixture.hpp"

namespace {

thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;

void* counted_allocation(std::size_t size) {
  if (t_counting) ++t_allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

// Allocations made on this thread while `work` runs.
template <class Work>
std::size_t allocations_during(Work&& work) {
  t_allocations = 0;
  t_counting = true;
  std::forward<Work>(work)();
  t_counting = false;
  return t_allocations;
}

}  // namespace

// The replaced new takes its memory from malloc, so free is its matching
// release; GCC, seeing free inside an operator delete, cannot know that.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace tavik_asset_streamer::testing {
namespace {

TEST_F(StreamerTest, HashingKeysAndLookingUpLoadedAssetsAllocateNothing) {
  // The counter itself counts.
  EXPECT_EQ(allocations_during([] {
              void* volatile memory = ::operator new(16);
              ::operator delete(memory);
            }),
            1u);

  const cas::Cid cid = put_value(5);
  StreamingContext plain = context();
  StreamingContext on_device = context(SubKey{1, 2, 3, 4, 5, 6, 7, 8});
  const AssetHandle<TestAsset> first = plain.request_asset<TestAsset>(cid);
  const AssetHandle<TestAsset> second = on_device.request_asset<TestAsset>(cid);
  run_queued_jobs();
  database->update();

  for (const AssetKey& key : {plain.key(cid), on_device.key(cid)}) {
    std::size_t hash = 0;
    EXPECT_EQ(allocations_during([&] { hash = AssetKeyHash{}(key); }), 0u);
    EXPECT_NE(hash, 0u);
    bool found = false;
    EXPECT_EQ(allocations_during([&] { found = store().try_get(key).has_value(); }), 0u);
    EXPECT_TRUE(found);
    const RequestOutcome<TestAsset> outcome{RequestOutcome<TestAsset>::Ready{key == plain.key(cid) ? first : second}};
    EXPECT_EQ(allocations_during([&] { found = store().try_get_best(outcome).has_value(); }), 0u);
    EXPECT_TRUE(found);
  }
  EXPECT_NE(AssetKeyHash{}(plain.key(cid)), AssetKeyHash{}(on_device.key(cid)));
}

}  // namespace
}  // namespace tavik_asset_streamer::testing
