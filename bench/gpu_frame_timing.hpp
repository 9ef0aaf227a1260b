#pragma once
// The wall time of one recorded frame, from execution to the GPU's end, for
// the GPU benchmarks that run render graphs.

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/execute.hpp"

namespace tavik_bench {

// The passes of one frame, recorded into the graph; returns the handles that root it.
using Recorder = std::function<std::vector<tavik_render_graph::RenderGraphHandle>(tavik_render_graph::RenderGraph&)>;

// Seconds from execution to the GPU's end of one frame, averaged over the runs.
inline double frame_seconds(tavik_render_backend_api::Device& device,
                            std::optional<tavik_render_graph::RenderGraphPersistentStore>& store,
                            const Recorder& record, int runs) {
  namespace rg = tavik_render_graph;
  auto queue = device.graphics_queue();
  double total = 0;
  for (int run = 0; run < runs; ++run) {
    rg::RenderGraph graph(std::move(*store));
    std::vector<rg::RenderGraphHandle> roots = record(graph);
    rg::CompiledRenderGraph compiled = rg::compile_handle_agnostic(std::move(graph), std::move(roots), nullptr);
    const auto start = std::chrono::steady_clock::now();
    rg::SubmittedExecution submitted = std::move(compiled).execute_and_submit(device, *queue, {});
    submitted.fence->wait();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    store.emplace(std::move(submitted.executed).release_store());
  }
  return total / runs;
}

}  // namespace tavik_bench
