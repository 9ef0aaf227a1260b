// DenseVec against std::unordered_map<uint64_t, T>, the baseline, on the three
// things a component store does: insert, look up by entity index, and iterate.
// Ids are a shuffled dense range, as the entity allocator hands them out.
// Read each DenseVec figure as a ratio to the UnorderedMapBaseline one above it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <unordered_map>
#include <vector>

#include "tavik_collections/dense_vec.hpp"

namespace {

// The size of a typical small component (position, rotation, scale).
struct Component {
  float position[3];
  float rotation[4];
  float scale;
};

struct DenseVecStore {
  tavik_collections::DenseVec<Component> vec;
  void insert(std::uint64_t id, const Component& c) { vec.insert(id, c); }
  const Component* get(std::uint64_t id) const { return vec.get(id); }
  template <typename F>
  void for_each(F&& f) const {
    for (auto [id, c] : vec.iter()) f(id, c);
  }
};

struct UnorderedMapBaseline {
  std::unordered_map<std::uint64_t, Component> map;
  void insert(std::uint64_t id, const Component& c) { map.insert_or_assign(id, c); }
  const Component* get(std::uint64_t id) const {
    const auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
  }
  template <typename F>
  void for_each(F&& f) const {
    for (const auto& [id, c] : map) f(id, c);
  }
};

std::vector<std::uint64_t> shuffled_ids(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint64_t> ids(count);
  std::iota(ids.begin(), ids.end(), 1);  // entity index 0 is never handed out
  std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
  return ids;
}

Component component_for(std::uint64_t id) {
  const auto f = static_cast<float>(id);
  return Component{{f, f, f}, {0, 0, 0, 1}, 1};
}

template <typename Store>
Store filled(const std::vector<std::uint64_t>& ids) {
  Store store;
  for (const std::uint64_t id : ids) store.insert(id, component_for(id));
  return store;
}

template <typename Store>
void BM_Insert(benchmark::State& state) {
  const auto ids = shuffled_ids(static_cast<std::size_t>(state.range(0)), 1);
  for (auto _ : state) {
    Store store = filled<Store>(ids);
    benchmark::DoNotOptimize(store);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <typename Store>
void BM_Get(benchmark::State& state) {
  const auto ids = shuffled_ids(static_cast<std::size_t>(state.range(0)), 1);
  const Store store = filled<Store>(ids);
  const auto lookups = shuffled_ids(ids.size(), 2);  // a different order than inserted
  for (auto _ : state) {
    float sum = 0;
    for (const std::uint64_t id : lookups) sum += store.get(id)->scale;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <typename Store>
void BM_Iterate(benchmark::State& state) {
  const Store store = filled<Store>(shuffled_ids(static_cast<std::size_t>(state.range(0)), 1));
  for (auto _ : state) {
    float sum = 0;
    store.for_each([&](std::uint64_t, const Component& c) { sum += c.position[0]; });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Baseline first, so each DenseVec line sits under the figure it is compared with.
#define TAVIK_DENSE_VEC_BENCH(name)                                                       \
  BENCHMARK_TEMPLATE(name, UnorderedMapBaseline)->RangeMultiplier(16)->Range(256, 65536); \
  BENCHMARK_TEMPLATE(name, DenseVecStore)->RangeMultiplier(16)->Range(256, 65536)

TAVIK_DENSE_VEC_BENCH(BM_Insert);
TAVIK_DENSE_VEC_BENCH(BM_Get);
TAVIK_DENSE_VEC_BENCH(BM_Iterate);

}  // namespace
