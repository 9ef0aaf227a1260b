// The fused MLP (32 wide, 4 hidden layers) against the same network built as a
// chain of linear and unary layers, the baseline, on the first Vulkan device
// (lavapipe on CI machines): training forward and backward over 8,192 rows as
// one render-graph frame. BM_FusedMlp reports `fused_over_chain`, its frame
// time divided by the chain's measured in the same process (below 1: the fused
// kernels are faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include "gpu_bench_support.hpp"
#include "gpu_frame_timing.hpp"
#include "tavik_nn/fused_mlp.hpp"
#include "tavik_nn/random_init.hpp"
#include "tavik_nn/sequential_operator.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/execute.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace nn = tavik_nn;

constexpr std::uint32_t kRows = 8192;
// Used as input, output and hidden width alike, which lets the chain use one square linear layer
// throughout. HiddenFeatures::Size32 has to change together with it.
constexpr std::uint32_t kFeatures = 32;
constexpr std::uint32_t kHiddenLayers = 4;

// Leaves the timing argument at its default, so these figures include GPU-scope timing as shipped.
tavik_bench::Gpu* gpu() { return tavik_bench::gpu("fused_mlp_bench"); }

using tavik_bench::frame_seconds;
using tavik_bench::Recorder;

// Both networks side by side with one shared input. The fused network's weights and output tensors
// are kept here because its calls take them as arguments, while the chain hands out its own
// through its methods.
struct Networks {
  nn::FusedMlp fused;
  std::vector<nn::Tensor> fused_weights;
  nn::LayerOutput fused_output;
  nn::SequentialOperator chain;
  nn::Tensor input;
};

// Builds both networks and runs one graph that fills their weights and the input. The store must
// hold a value on entry: it is moved into the graph and put back once the GPU is done, ready for
// the first measured frame.
Networks make_networks(api::Device& device, std::optional<rg::RenderGraphPersistentStore>& store,
                       const nn::Pipelines& pipelines) {
  rg::RenderGraph graph(std::move(*store));
  nn::FusedMlp fused = nn::FusedMlp::create({.activation = nn::UnaryOp(nn::UnaryKind::ReLU),
                                             .out_activation = nn::UnaryOp(nn::UnaryKind::NoOp),
                                             .hidden_features = nn::HiddenFeatures::Size32,
                                             .in_features = kFeatures,
                                             .hidden_layers = kHiddenLayers,
                                             .out_features = kFeatures},
                                            device);
  const nn::Shape shape = nn::feature_shape(kRows, kFeatures);
  std::vector<nn::Tensor> weights = fused.create_parameters(graph);
  nn::LayerOutput output = fused.training_output(shape, graph);
  std::vector<std::unique_ptr<nn::NnLayer>> layers;
  // Mirrors each fused layer with a linear and a unary layer, taking the count from the fused
  // network so the two stay the same depth. For a count of 3, j = 0 and 1 get ReLU and j = 2 gets
  // NoOp, matching out_activation, for six layers in all.
  for (std::uint32_t j = 0; j < fused.layer_count(); ++j) {
    layers.push_back(std::make_unique<nn::LinearLayer>(kFeatures, kFeatures, false));
    layers.push_back(
        std::make_unique<nn::UnaryOp>(j + 1 < fused.layer_count() ? nn::UnaryKind::ReLU : nn::UnaryKind::NoOp));
  }
  nn::SequentialOperator chain = nn::SequentialOperator::create(std::move(layers), nn::TrainingOnly{shape}, {}, graph);
  nn::Tensor input = nn::Tensor::create(graph, "bench input", shape, false);
  fused.init_parameters(nn::pointers(weights), graph, pipelines);
  chain.init_parameters(graph, pipelines);
  nn::random_init_tensor(nn::RandomInit::Uniform, input, graph, pipelines, -1.0f, 1.0f, 1u);
  // Handles are taken after the initialisation passes are recorded, so they name the buffers'
  // contents as those passes leave them. A tensor added to Networks that needs initial contents
  // belongs in this list too.
  std::vector<rg::RenderGraphHandle> roots = {input.buffer(graph).current()};
  for (const nn::Tensor& w : weights) roots.push_back(w.buffer(graph).current());
  for (const nn::Tensor* w : chain.trainable_parameters()) roots.push_back(w->buffer(graph).current());
  rg::CompiledRenderGraph compiled = rg::compile_handle_agnostic(std::move(graph), std::move(roots), nullptr);
  auto queue = device.graphics_queue();
  rg::SubmittedExecution submitted = std::move(compiled).execute_and_submit(device, *queue, {});
  // The store is released only after the GPU has finished the frame.
  submitted.fence->wait();
  store.emplace(std::move(submitted.executed).release_store());
  // Fills Networks by position, so this order must follow the order of its members.
  return {std::move(fused), std::move(weights), std::move(output), std::move(chain), std::move(input)};
}

// The returned recorder holds references and runs later, once per frame, so the networks and
// pipelines must outlive it.
Recorder fused_frame(const Networks& n, const nn::Pipelines& pipelines) {
  return [&n, &pipelines](rg::RenderGraph& graph) {
    const std::vector<const nn::Tensor*> weights = nn::pointers(n.fused_weights);
    const nn::Tensor* inputs[] = {&n.input};
    const nn::LayerIo io{n.input.shape, inputs, n.fused_output.intermediates, n.fused_output.output, weights};
    // Forward and backward share one io, so the backward pass works on the intermediates and
    // output of the forward pass recorded just before it.
    n.fused.forward_training(io, pipelines, graph);
    n.fused.backward(io, pipelines, graph);
    // The output alone depends on the forward pass only; the gradient handles make the backward
    // pass part of what the frame must produce. Each weight's grad is dereferenced, so every
    // weight needs one.
    std::vector<rg::RenderGraphHandle> roots = {n.fused_output.output.buffer(graph).current()};
    for (const nn::Tensor& w : n.fused_weights) roots.push_back(nn::resolve(*w.grad, graph).current());
    return roots;
  };
}

// The chain's counterpart with the same kinds of roots, so both frames are asked for the same
// results. Neither recorder updates weights, and so repeated frames do the same work.
Recorder chain_frame(const Networks& n, const nn::Pipelines& pipelines) {
  return [&n, &pipelines](rg::RenderGraph& graph) {
    const nn::Tensor* inputs[] = {&n.input};
    const nn::Tensor& output = n.chain.training_forward(inputs, pipelines, graph);
    n.chain.training_backward(inputs, pipelines, graph);
    std::vector<rg::RenderGraphHandle> roots = {output.buffer(graph).current()};
    for (const nn::Tensor* w : n.chain.trainable_parameters()) roots.push_back(nn::resolve(*w->grad, graph).current());
    return roots;
  };
}

// Both networks are built whichever one is measured, since the fused run also needs the chain for
// its ratio.
void run_benchmark(benchmark::State& state, bool fused) {
  tavik_bench::Gpu* g = gpu();
  if (g == nullptr) {
    state.SkipWithError("no Vulkan device or no cooked shader database");
    return;
  }
  api::Device& device = *g->devices[0];
  const nn::Pipelines& pipelines = *g->database.database;
  std::optional<rg::RenderGraphPersistentStore> store(std::in_place, device);
  const Networks networks = make_networks(device, store, pipelines);
  const Recorder measured = fused ? fused_frame(networks, pipelines) : chain_frame(networks, pipelines);
  frame_seconds(device, store, measured, 1);  // the driver compiles the pipelines on first use
  double seconds = 0;
  for (auto _ : state) {
    // The helper starts its clock after the graph is recorded and compiled, so an iteration counts
    // execution, submission and the GPU's work.
    const double frame = frame_seconds(device, store, measured, 1);
    state.SetIterationTime(frame);
    seconds += frame;
  }
  // Counts rows: 10 iterations report 81,920 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRows);
  if (fused) {
    const Recorder chain = chain_frame(networks, pipelines);
    // The chain has not run on this store yet, so it gets its own warm-up before the three-frame
    // mean below. If the fused frames total 0.1 s over 5 iterations, their mean is 0.02 s, and a
    // chain mean of 0.04 s gives 0.5.
    frame_seconds(device, store, chain, 1);
    state.counters["fused_over_chain"] =
        (seconds / static_cast<double>(state.iterations())) / frame_seconds(device, store, chain, 3);
  }
}

void BM_LayerChain(benchmark::State& state) { run_benchmark(state, false); }
void BM_FusedMlp(benchmark::State& state) { run_benchmark(state, true); }

BENCHMARK(BM_LayerChain)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FusedMlp)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
