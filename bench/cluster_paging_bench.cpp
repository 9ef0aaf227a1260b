// The CPU side of a cluster page-table flush: 1,000 scattered changed entries
// sorted, merged and staged as patches, against staging the whole table as a
// full upload does. Read the two as a ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "tavik_cluster_world/cluster_page_pool.hpp"

namespace {

using namespace tavik_cluster_world;

constexpr std::uint32_t kEntries = 65536;
constexpr std::uint32_t kChanged = 1000;

ClusterPageTable scattered_table() {
  ClusterPageTable table(kEntries);
  table.entries.assign(kEntries, kClusterPageUnmapped);
  std::vector<std::uint32_t> pages(kEntries);
  for (std::uint32_t i = 0; i < kEntries; ++i) pages[i] = i;
  std::shuffle(pages.begin(), pages.end(), std::mt19937(11));
  for (std::uint32_t i = 0; i < kChanged; ++i) {
    table.map(pages[i], table.free_pages.back());
    table.free_pages.pop_back();
  }
  return table;
}

void BM_PageTablePatchScattered(benchmark::State& state) {
  const ClusterPageTable table = scattered_table();
  for (auto _ : state) {
    std::vector<std::uint32_t> staging;
    const auto records = table.patch_records(merge_dirty_ranges(table.dirty), staging);
    benchmark::DoNotOptimize(records.data());
    benchmark::DoNotOptimize(staging.data());
  }
  state.SetItemsProcessed(state.iterations() * kChanged);
}
BENCHMARK(BM_PageTablePatchScattered);

// Baseline: the whole table staged at once.
void BM_PageTableFullUpload(benchmark::State& state) {
  const ClusterPageTable table = scattered_table();
  for (auto _ : state) {
    std::vector<std::uint32_t> staging(table.entries.begin(), table.entries.end());
    benchmark::DoNotOptimize(staging.data());
  }
  state.SetItemsProcessed(state.iterations() * kChanged);
}
BENCHMARK(BM_PageTableFullUpload);

}  // namespace
