// FSR 1 (EASU then RCAS, compute path) upscaling 640×360 to 1280×720 on the
// first Vulkan device (lavapipe on CI machines), against the plain way: the
// linear fallback's one bilinear dispatch into the same output. Each run
// reports `fsr1_over_linear`: FSR 1's time divided by the linear upsample's
// time in the same process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include "gpu_bench_support.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/upsample.hpp"
#include "tavik_upscaling/fsr1.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

using tavik_bench::Gpu;
Gpu* gpu() { return tavik_bench::gpu("upscaling_bench"); }

struct Setup {
  api::Device& device;
  std::shared_ptr<api::Texture> input;
  std::shared_ptr<api::Texture> output;
  std::optional<rg::RenderGraphPersistentStore> store;
};

using Declare = std::function<void(rg::RenderGraph&, const rg::RenderGraphTexture&, const rg::RenderGraphTexture&)>;
// Seconds from execution to the GPU's end of one frame whose passes `declare` adds.
double run_frame(Setup& s, const Declare& declare) {
  rg::RenderGraph graph(std::move(*s.store));
  const rg::RenderGraphTexture input = graph.import_texture(s.input);
  const rg::RenderGraphTexture output = graph.import_texture(s.output);
  declare(graph, input, output);
  rg::CompiledRenderGraph compiled = rg::compile(std::move(graph), output);
  auto queue = s.device.graphics_queue();
  const auto start = std::chrono::steady_clock::now();
  rg::SubmittedExecution submitted = std::move(compiled).execute_and_submit(s.device, *queue, {});
  submitted.fence->wait();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  s.store.emplace(std::move(submitted.executed).release_store());
  return seconds;
}

std::shared_ptr<api::Texture> texture(api::Device& device, const char* name, std::uint32_t width,
                                      std::uint32_t height) {
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  desc.usage = api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED | api::TextureUsage::RENDER_TARGET;
  desc.clear_value = api::ColorClearValue{{0.0F, 0.0F, 0.0F, 1.0F}};
  desc.width = width;
  desc.height = height;
  return device.create_texture(name, desc);
}

void BM_Fsr1AgainstLinearUpsample(benchmark::State& state) {
  Gpu* g = gpu();
  if (g == nullptr) {
    state.SkipWithError("no Vulkan device or no cooked shader database");
    return;
  }
  api::Device& device = *g->devices[0];
  Setup s{device, texture(device, "bench upscale input", 640, 360), texture(device, "bench upscale output", 1280, 720),
          std::nullopt};
  s.store.emplace(device);
  const auto& shaders = *g->database.database;
  tavik_upscaling::fsr1::Fsr1Upscaler fsr(3);
  fsr.raster = false;
  fsr.sharpening = 0.5F;
  const Declare fsr1 = [&](rg::RenderGraph& graph, const rg::RenderGraphTexture& in,
                           const rg::RenderGraphTexture& out) { fsr.upscale(graph, shaders, in, out); };
  const Declare linear = [&](rg::RenderGraph& graph, const rg::RenderGraphTexture& in,
                             const rg::RenderGraphTexture& out) {
    rg::fallback_linear_upsample(graph, shaders, in, out);
  };
  run_frame(s, fsr1);  // the driver compiles the pipelines on first use
  run_frame(s, linear);
  double fsr1_seconds = 0;
  double linear_seconds = 0;
  for (auto _ : state) {
    const double seconds = run_frame(s, fsr1);
    state.SetIterationTime(seconds);
    fsr1_seconds += seconds;
    linear_seconds += run_frame(s, linear);
  }
  state.counters["fsr1_over_linear"] = fsr1_seconds / linear_seconds;
}

BENCHMARK(BM_Fsr1AgainstLinearUpsample)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
