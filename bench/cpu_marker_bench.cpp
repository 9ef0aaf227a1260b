// Cost of a CPU marker on an empty function, against the same function
// unmarked in the same run (the baseline). Both start a frame every 4096 calls,
// as a render loop would, so the marked run's sample list stays frame-sized.
// The profiler does not record: that is the state of every marker outside a
// profiling session.

#include <benchmark/benchmark.h>

#include "tavik_cpu_marker/cpu_marker.hpp"

namespace {

constexpr std::int64_t kCallsPerFrame = 4096;

[[gnu::noinline]] void unmarked_empty_function() { benchmark::ClobberMemory(); }

[[gnu::noinline]] void marked_empty_function() {
  TAVIK_CPU_MARKER("bench::marked_empty_function");
  benchmark::ClobberMemory();
}

template <void (*Function)()>
void run_frames(benchmark::State& state) {
  std::int64_t calls = 0;
  for (auto _ : state) {
    Function();
    if (++calls % kCallsPerFrame == 0) tavik_cpu_marker::cpu_marker::new_frame();
  }
}

void BM_UnmarkedEmptyFunction(benchmark::State& state) { run_frames<unmarked_empty_function>(state); }
void BM_MarkedEmptyFunction(benchmark::State& state) { run_frames<marked_empty_function>(state); }

}  // namespace

BENCHMARK(BM_UnmarkedEmptyFunction);  // baseline
BENCHMARK(BM_MarkedEmptyFunction);
