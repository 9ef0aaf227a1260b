// Declaring and compiling a frame's render graph: 10, 100, 500 and 1,000
// passes over four resources per pass. Compilation is meant to be linear in
// passes plus resource uses, so the time per pass ("per_pass") should stay
// close to that of the 500-pass baseline as the graph grows.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"

namespace {

using namespace tavik_render_graph;

// Every pass reads two resources and writes two others, chosen from a fixed
// sequence so each run declares the same graph; a quarter of the resources are
// read back, so most passes are live.
void declare_and_compile(benchmark::State& state) {
  const auto pass_count = static_cast<std::size_t>(state.range(0));
  const auto resource_count = static_cast<std::size_t>(state.range(1));
  testing::TestDevice device;
  std::optional<RenderGraphPersistentStore> store(std::in_place, device);
  for (auto _ : state) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, resource_count - 1);
    RenderGraph graph(std::move(*store));
    std::vector<RenderGraphBuffer> buffers;
    buffers.reserve(resource_count);
    for (std::size_t i = 0; i < resource_count; ++i) buffers.push_back(graph.create_buffer("resource", 256, {}));
    for (std::size_t p = 0; p < pass_count; ++p) {
      PassBuilder(graph, "pass")
          .read(buffers[pick(rng)])
          .read(buffers[pick(rng)])
          .write(buffers[pick(rng)])
          .write(buffers[pick(rng)])
          .dispatch(nullptr, 1, 1, 1);
    }
    std::vector<RenderGraphHandle> roots;
    for (std::size_t i = 0; i < resource_count; i += 4) roots.push_back(buffers[i].handle.current());
    CompiledRenderGraph compiled = compile_handle_agnostic(std::move(graph), std::move(roots), nullptr);
    benchmark::DoNotOptimize(compiled.pass_groups.data());
    store.emplace(std::move(compiled.store));
  }
  state.counters["per_pass"] = benchmark::Counter(
      static_cast<double>(pass_count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(declare_and_compile)
    ->Args({10, 40})
    ->Args({100, 400})
    ->Args({500, 2000})
    ->Args({1000, 4000})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
