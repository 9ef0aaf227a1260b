// GPU radix sort throughput, run as a render-graph frame, on the first Vulkan device (lavapipe on CI
// machines) against std::sort of the same keys, the baseline. Each GPU run reports the
// counter `gpu_over_std_sort`: GPU sort time divided by std::sort time on the
// same keys in the same process (below 1 means the GPU sort is faster). The
// second argument is the device's GPU-scope timing: 1 as the program ships it
// (each sort pass timed with a timestamp pair), 0 off, the sort alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "gpu_bench_support.hpp"
#include "tavik_gpu_sort/gpu_sort.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_render_graph/render_graph.hpp"

namespace {

namespace api = tavik_render_backend_api;
using tavik_gpu_sort::GpuSortWidth;
namespace rg = tavik_render_graph;

using tavik_bench::Gpu;
using tavik_bench::ScopeTiming;

template <typename Key>
std::vector<Key> random_keys(std::size_t n) {
  std::mt19937_64 rng(n);
  std::vector<Key> keys(n);
  for (Key& k : keys) k = static_cast<Key>(rng());
  return keys;
}

template <typename Key>
double std_sort_seconds(const std::vector<Key>& keys) {
  constexpr int kRuns = 5;
  double total = 0;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<Key> copy = keys;
    const auto start = std::chrono::steady_clock::now();
    std::sort(copy.begin(), copy.end());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(copy.data());
  }
  return total / kRuns;
}

template <typename Key>
void BM_GpuSort(benchmark::State& state) {
  const auto timing = static_cast<ScopeTiming>(state.range(1));
  Gpu* g = tavik_bench::gpu("gpu_sort_bench", timing);
  if (g == nullptr) {
    state.SkipWithError("no Vulkan device or no cooked shader database");
    return;
  }
  state.SetLabel(tavik_bench::scope_timing_label(timing));
  api::Device& device = *g->devices[0];
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<Key> keys = random_keys<Key>(n);
  const GpuSortWidth width = sizeof(Key) == 4 ? GpuSortWidth::U32 : GpuSortWidth::U64;
  const api::BufferCreateDesc storage{.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage};
  const auto pristine = device.create_buffer_with_data("bench keys", storage, std::as_bytes(std::span(keys)));
  const auto sorted = device.create_buffer("bench sorted keys", pristine->size_in_bytes(), storage);
  auto queue = device.graphics_queue();
  std::optional<rg::RenderGraphPersistentStore> store(std::in_place, device);
  // One frame's graph: copies the unsorted keys in and sorts them. Returns the
  // seconds from execution to the GPU's end (recording, submission, GPU work).
  const auto run = [&] {
    rg::RenderGraph graph(std::move(*store));
    const rg::RenderGraphBuffer source = graph.import_buffer(pristine);
    rg::RenderGraphBuffer keys = graph.import_buffer(sorted);
    rg::PassBuilder(graph, "Copy unsorted keys").copy_buffer_to_buffer(source, keys);
    const auto result = tavik_gpu_sort::GpuSort::sort_keys_with_payload(graph, *g->database.database,
                                                                        {std::move(keys), width}, std::nullopt);
    rg::CompiledRenderGraph compiled = rg::compile(std::move(graph), result.keys);
    const auto start = std::chrono::steady_clock::now();
    rg::SubmittedExecution submitted = std::move(compiled).execute_and_submit(device, *queue, {});
    submitted.fence->wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    store.emplace(std::move(submitted.executed).release_store());
    return seconds;
  };
  run();  // the driver compiles the pipelines on first use
  double gpu_seconds = 0;
  for (auto _ : state) {
    const double seconds = run();
    state.SetIterationTime(seconds);
    gpu_seconds += seconds;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["gpu_over_std_sort"] =
      (gpu_seconds / static_cast<double>(state.iterations())) / std_sort_seconds(keys);
}

template <typename Key>
void BM_StdSort(benchmark::State& state) {
  const std::vector<Key> keys = random_keys<Key>(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Key> copy = keys;
    state.ResumeTiming();
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}

BENCHMARK(BM_GpuSort<std::uint32_t>)
    ->ArgsProduct({{1 << 16, 1 << 20}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSort<std::uint32_t>)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GpuSort<std::uint64_t>)
    ->ArgsProduct({{1 << 16, 1 << 20}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSort<std::uint64_t>)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
