// One frame of the neural radiance cache's training (the `high` preset: two
// optimisation steps over batches of 8,192 training vertices, the
// propagation and the moving average) against its inference at 160 × 90, the
// baseline, on the first Vulkan device (lavapipe on CI machines). Both frames
// fill the owner's buffers the same way (every inference and training vertex
// written) before the cache's passes. BM_NrcTraining reports
// `training_over_inference`, its frame time divided by the inference frame's
// measured in the same process.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "gpu_bench_support.hpp"
#include "gpu_frame_timing.hpp"
#include "tavik_nrc/neural_radiance_cache.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace nn = tavik_nn;
using tavik_bench::frame_seconds;
using tavik_bench::Recorder;
using tavik_nrc::NeuralRadianceCache;

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;
constexpr std::uint32_t kBounces = 5;
// A half-precision 1.0 in both halves: plain numbers in every record, and a
// vertex index past the written ones, which ends each path's walk.
constexpr std::uint32_t kRecordWord = 0x3c003c00u;

tavik_bench::Gpu* gpu() { return tavik_bench::gpu("nrc_training_bench"); }

// The owner's part of a frame: the buffers, every vertex written.
tavik_nrc::NrcBindings owner_frame(const NeuralRadianceCache& cache, rg::RenderGraph& graph) {
  tavik_nrc::NrcBindings bindings =
      cache.create_frame_buffers(graph, tavik_nrc::NrcFrameMode::InferenceAndTraining, "bench");
  const tavik_nrc::NrcConstants& c = bindings.constants;
  const std::uint32_t words[] = {kRecordWord,
                                 c.inference_vertex_count,
                                 0,
                                 kRecordWord,
                                 c.training_vertex_count,
                                 kRecordWord,
                                 c.num_training_paths,
                                 kRecordWord,
                                 1};
  for (std::size_t i = 0; i < bindings.buffers.size(); ++i)
    nn::PassBuilder(graph, "bench owner writes").clear_buffer(bindings.buffers[i], words[i]);
  return bindings;
}

Recorder training_frame(NeuralRadianceCache& cache, const nn::Pipelines& pipelines) {
  return [&cache, &pipelines](rg::RenderGraph& graph) {
    cache.train(graph, pipelines, owner_frame(cache, graph));
    std::vector<rg::RenderGraphHandle> roots;
    for (const nn::Tensor* w : cache.inference_network().trainable_parameters())
      roots.push_back(w->buffer(graph).current());
    return roots;
  };
}

Recorder inference_frame(NeuralRadianceCache& cache, const nn::Pipelines& pipelines) {
  return [&cache, &pipelines](rg::RenderGraph& graph) {
    const tavik_nrc::NrcBindings bindings = owner_frame(cache, graph);
    const nn::LayerOutput& answer = cache.infer(graph, pipelines, bindings, tavik_nrc::NrcQueryMode::Inference);
    return std::vector<rg::RenderGraphHandle>{answer.output.buffer(graph).current()};
  };
}

void run_benchmark(benchmark::State& state, bool training) {
  tavik_bench::Gpu* g = gpu();
  if (g == nullptr) {
    state.SkipWithError("no Vulkan device or no cooked shader database");
    return;
  }
  api::Device& device = *g->devices[0];
  const nn::Pipelines& pipelines = *g->database.database;
  std::optional<rg::RenderGraphPersistentStore> store(std::in_place, device);
  std::optional<NeuralRadianceCache> cache;
  std::string refused;
  frame_seconds(
      device, store,
      [&](rg::RenderGraph& graph) {
        auto created =
            NeuralRadianceCache::create(tavik_nrc::NrcCreateInfo::from_config(tavik_nrc_config::NrcConfig::high(),
                                                                              kWidth, kHeight, false, 1, kBounces),
                                        graph, device);
        if (created)
          cache.emplace(std::move(*created));
        else
          refused = created.error();
        return std::vector<rg::RenderGraphHandle>{};
      },
      1);
  if (!cache) {
    state.SkipWithError(refused.c_str());
    return;
  }
  // The first frame initialises the parameters; the driver compiles the pipelines on first use.
  const Recorder trained = training_frame(*cache, pipelines);
  const Recorder answered = inference_frame(*cache, pipelines);
  frame_seconds(device, store, trained, 1);
  frame_seconds(device, store, answered, 1);
  const Recorder& measured = training ? trained : answered;
  double seconds = 0;
  for (auto _ : state) {
    const double frame = frame_seconds(device, store, measured, 1);
    state.SetIterationTime(frame);
    seconds += frame;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                          (training ? 2 * cache->training_bins_size() : kWidth * kHeight));
  if (training) {
    state.counters["training_over_inference"] =
        (seconds / static_cast<double>(state.iterations())) / frame_seconds(device, store, answered, 3);
  }
}

void BM_NrcInference(benchmark::State& state) { run_benchmark(state, false); }
void BM_NrcTraining(benchmark::State& state) { run_benchmark(state, true); }

BENCHMARK(BM_NrcInference)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NrcTraining)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
