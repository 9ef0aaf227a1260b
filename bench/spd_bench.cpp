// The single-pass downsampler filling the 11 levels of a 1024×1024 RGBA16F
// texture, on the first Vulkan device (lavapipe on CI machines), against the
// plain way: one 2×2-averaging dispatch per level. Each run reports
// `spd_over_per_level`: the downsampler's time divided by the per-level
// chain's time in the same process (below 1 means one dispatch is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include "gpu_bench_support.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_single_pass_downsample/single_pass_downsample.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

using tavik_bench::Gpu;
Gpu* gpu() { return tavik_bench::gpu("spd_bench"); }

constexpr std::uint32_t kSize = 1024;
// 1024 halves ten times to reach 1, which gives 11 levels with the full-size one. Change this
// together with `kSize`.
constexpr std::uint32_t kMips = 11;

struct Setup {
  api::Device& device;
  std::shared_ptr<api::Texture> texture;
  // Handed from frame to frame: `run_frame` moves the store into its graph and puts it back at the
  // end, so it must hold a value on every entry.
  std::optional<rg::RenderGraphPersistentStore> store;
};

// Seconds from execution to the GPU's end of one frame whose passes `declare` adds.
using Declare = std::function<void(rg::RenderGraph&, const rg::RenderGraphTexture&)>;
double run_frame(Setup& s, const Declare& declare) {
  // Leaves a moved-from store behind in the optional until the `emplace` below replaces it.
  rg::RenderGraph graph(std::move(*s.store));
  const rg::RenderGraphTexture written = graph.import_texture(s.texture);
  declare(graph, written);
  rg::CompiledRenderGraph compiled = rg::compile(std::move(graph), written);
  auto queue = s.device.graphics_queue();
  // The clock starts after the graph is declared and compiled, so neither is counted; execution,
  // submission and the wait for the fence are.
  const auto start = std::chrono::steady_clock::now();
  rg::SubmittedExecution submitted = std::move(compiled).execute_and_submit(s.device, *queue, {});
  submitted.fence->wait();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Without this the next frame would build its graph from a moved-from store.
  s.store.emplace(std::move(submitted.executed).release_store());
  return seconds;
}

void single_pass(const Gpu& g, rg::RenderGraph& graph, const rg::RenderGraphTexture& texture) {
  auto done = tavik_single_pass_downsample::SinglePassDownsample::downsample_in_place(*g.database.database, graph,
                                                                                      texture, 0, 0);
  // Stops the whole program when the pass could not be added, rather than timing a frame that
  // lacks it.
  if (!done) std::abort();
}

// Adds ten passes, for levels 1 to 10. Each takes the level before it as its source, so they form
// a chain that depends on its order.
void per_level(const Gpu& g, rg::RenderGraph& graph, const rg::RenderGraphTexture& texture) {
  const auto pipeline = g.database.database->get_pipeline("bench-downsample-2x2");
  for (std::uint32_t level = 1; level < kMips; ++level) {
    // The width of the source level, not of the one being filled.
    const std::uint32_t width = std::max(kSize >> (level - 1), 1u);
    // Half the source width, divided by 8 and rounded up. Level 1 goes from 1024 to 512 and needs
    // 64 groups a side; level 10 goes from 2 to 1 and still gets (1 + 7) / 8 = 1.
    const std::uint32_t groups = (std::max(width / 2, 1u) + 7) / 8;
    // Source level first, then destination; both are declared through the same write access.
    const std::uint64_t mips[] = {level - 1, level};
    const std::uint32_t extent[] = {width, width};
    rg::PassBuilder(graph, "Downsample one level")
        .write_texture_mips(texture, mips)
        .constants(extent)
        .dispatch(pipeline, groups, groups, 1);
  }
}

void BM_SinglePassDownsample(benchmark::State& state) {
  Gpu* g = gpu();
  if (g == nullptr) {
    state.SkipWithError("no Vulkan device or no cooked shader database");
    return;
  }
  api::Device& device = *g->devices[0];
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R16g16b16a16Sfloat;
  desc.usage = api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED;
  desc.width = kSize;
  desc.height = kSize;
  desc.mip_levels = kMips;
  // The store starts empty and is filled on the next line, before the first frame needs it. Both
  // methods then share this texture and store.
  Setup s{device, device.create_texture("bench mip chain", desc), std::nullopt};
  s.store.emplace(device);
  const Declare spd = [&](rg::RenderGraph& graph, const rg::RenderGraphTexture& t) { single_pass(*g, graph, t); };
  const Declare chain = [&](rg::RenderGraph& graph, const rg::RenderGraphTexture& t) { per_level(*g, graph, t); };
  run_frame(s, spd);  // the driver compiles the pipelines on first use
  run_frame(s, chain);
  double spd_seconds = 0;
  double chain_seconds = 0;
  for (auto _ : state) {
    const double seconds = run_frame(s, spd);
    // Only the downsampler's frame is reported as the iteration's time. The chain's frame runs in
    // the same iteration but shows up in the counter alone.
    state.SetIterationTime(seconds);
    spd_seconds += seconds;
    chain_seconds += run_frame(s, chain);
  }
  // Both sums cover the same number of frames, so their quotient is also the ratio of the mean
  // times: 2 ms against 4 ms gives 0.5.
  state.counters["spd_over_per_level"] = spd_seconds / chain_seconds;
}

// Manual time makes the library use the seconds passed to `SetIterationTime`, and it also picks
// the iteration count from them.
BENCHMARK(BM_SinglePassDownsample)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
