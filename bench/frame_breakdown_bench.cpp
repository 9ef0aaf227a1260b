// The frame breakdown's pass table for a frame of 2,000 markers, against the
// baseline of `std::stable_sort` over the same rows by marker duration. The
// table is rebuilt every frame while the window is open: marker totals, the
// search filter and the stable sort by the chosen column. Read each PassTable
// figure as a ratio to the StableSortBaseline figure with the same sort column.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tavik_frame_breakdown/pass_table.hpp"

namespace {

using tavik_frame_breakdown::MarkerNameInterner;
using tavik_frame_breakdown::MarkerTiming;
using tavik_frame_breakdown::PassTableRow;

constexpr std::size_t kMarkers = 2'000;
constexpr std::size_t kDistinctNames = 250;  // passes repeat: per-draw and per-cascade markers

struct Frame {
  MarkerNameInterner interner;
  std::vector<MarkerTiming> markers;

  Frame() {
    std::vector<std::uint32_t> keys;
    for (std::size_t i = 0; i < kDistinctNames; ++i)
      keys.push_back(*interner.get_or_intern("Pass " + std::to_string(i)));
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint64_t> length(1'000, 400'000);
    std::uint64_t at = 1'000'000'000;
    for (std::size_t i = 0; i < kMarkers; ++i) {
      const std::uint64_t end = at + length(random);
      markers.push_back({tavik_frame_breakdown::GpuTimestamp::from_nanoseconds(at),
                         tavik_frame_breakdown::GpuTimestamp::from_nanoseconds(end), keys[random() % keys.size()]});
      at = end;
    }
  }
};

const Frame& frame() {
  static const Frame instance;
  return instance;
}

// The table as the window builds it each frame; the argument is the sort column.
void PassTable(benchmark::State& state) {
  const Frame& f = frame();
  const tavik_interface::SortState sort{static_cast<std::size_t>(state.range(0)),
                                        tavik_interface::SortDirection::Descending};
  for (auto _ : state) {
    const auto totals = tavik_frame_breakdown::marker_totals(f.markers);
    auto rows = tavik_frame_breakdown::sort_pass_table(
        tavik_frame_breakdown::pass_table_rows(f.markers, f.interner, ""), totals, sort);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kMarkers);
}
BENCHMARK(PassTable)->Arg(tavik_frame_breakdown::kDurationColumn)->Arg(tavik_frame_breakdown::kTotalDurationColumn);

// Copying the rows and stable-sorting them by marker duration, nothing else.
void StableSortBaseline(benchmark::State& state) {
  const Frame& f = frame();
  std::vector<PassTableRow> source;
  for (std::size_t i = 0; i < f.markers.size(); ++i) source.push_back({i, f.markers[i]});
  for (auto _ : state) {
    std::vector<PassTableRow> rows = source;
    std::stable_sort(rows.begin(), rows.end(), [](const PassTableRow& a, const PassTableRow& b) {
      return tavik_frame_breakdown::marker_duration(b.timing) < tavik_frame_breakdown::marker_duration(a.timing);
    });
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kMarkers);
}
BENCHMARK(StableSortBaseline)
    ->Arg(tavik_frame_breakdown::kDurationColumn)
    ->Arg(tavik_frame_breakdown::kTotalDurationColumn);

}  // namespace
