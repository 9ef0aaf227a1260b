// Path-traced samples per second at 160×90, 3 bounces, 1 sample per pixel and
// frame, no Russian roulette, on the first Vulkan device (lavapipe on CI
// machines): the wavefront tracer (ray queries between queued passes) and the
// pipeline tracer (one ray-tracing dispatch) over the same closed box lit only
// by an emissive quad (42 triangles), each frame accumulated into the last.
// Every path meets a wall at each bounce and draws one light sample there, so
// a sample traces at most 6 rays. Counters:
// - `samples_per_second`;
// - `over_pipeline` (wavefront only): its rate over the pipeline tracer's in
//   the same process, above 1 when the wavefront tracer is the faster;
// - `of_floor`: its rays per second, counted as 6 a sample, over the
//   hand-written ray-query program's 20 million a second on this driver
//   (1920×1080 over 10,000 triangles, 32 cores).
#include <benchmark/benchmark.h>

#include <glm/gtc/matrix_transform.hpp>

#include "gpu_bench_support.hpp"
#include "gpu_frame_timing.hpp"
#include "tavik_path_tracer/path_tracer.hpp"
#include "tavik_path_tracer/path_tracer_settings.hpp"
#include "tavik_path_tracer/testing/path_tracing_scene.hpp"
#include "tavik_wavefront_path_tracer/testing/wavefront_frames.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace pts = tavik_path_tracer::testing;

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;
constexpr std::uint32_t kBounces = 3;
constexpr double kRaysPerSample = 2.0 * kBounces;
constexpr double kFloorRaysPerSecond = 20e6;
constexpr int kRuns = 8;

enum class Tracer : int { Wavefront = 0, Pipeline = 1 };

pts::ViewMatrices view() {
  const glm::mat4 camera = glm::lookAtLH(glm::vec3(0.0f, 1.0f, -0.9f), glm::vec3(0.0f, 0.9f, 0.0f), glm::vec3(0, 1, 0));
  const glm::mat4 clip =
      glm::perspectiveLH_ZO(glm::radians(60.0f), float(kWidth) / float(kHeight), 0.1f, 100.0f) * camera;
  return {clip, glm::inverse(clip), glm::inverse(camera)};
}

struct Bench {
  tavik_bench::Gpu* gpu = nullptr;
  std::optional<pts::PathTracingScene> scene;
  std::optional<rg::RenderGraphPersistentStore> store;
  std::optional<tavik_wavefront_path_tracer::WavefrontPathTracer> wavefront;
  std::optional<tavik_wavefront_path_tracer::WavefrontAccumulation> accumulation;
  std::optional<tavik_path_tracer::PathTracer> pipeline;
  std::uint32_t frame = 0;

  // Seconds per frame of `tracer`, over `runs` frames.
  double seconds(Tracer tracer, int runs) {
    const pts::ViewMatrices camera = view();
    return tavik_bench::frame_seconds(
        *gpu->devices[0], store,
        [&](rg::RenderGraph& graph) {
          const std::unique_ptr<pts::FrameScene> frame_scene = scene->frame_scene(graph);
          const pts::TraceFrame settings{.width = kWidth,
                                         .height = kHeight,
                                         .frame_counter = frame,
                                         .bounces = kBounces,
                                         .reset = frame == 0,
                                         .settings_flags = tavik_path_tracer::kAccumulateFlag,
                                         .samples = 1,
                                         .light_bvh = false,
                                         .hash_grid = nullptr};
          ++frame;
          const rg::RenderGraphTexture output =
              tracer == Tracer::Wavefront
                  ? tavik_wavefront_path_tracer::testing::record_wavefront_frame(
                        graph, *gpu->database.database, *frame_scene, *wavefront, accumulation, camera, settings)
                  : pts::record_pipeline_frame(graph, *gpu->database.database, *frame_scene, *pipeline, camera,
                                               settings);
          return std::vector<rg::RenderGraphHandle>{output.handle.current()};
        },
        runs);
  }
};

// Made once per process; null, with the reason given to `state`, without a device that traces both ways.
Bench* bench(benchmark::State& state) {
  static Bench* const made = [] {
    auto* b = new Bench;
    b->gpu = tavik_bench::gpu("path_tracing_bench", tavik_bench::ScopeTiming::Off);
    if (b->gpu == nullptr) return b;
    api::Device& device = *b->gpu->devices[0];
    const auto& caps = device.capabilities();
    if (!caps.supports_inline_ray_tracing || !caps.supports_pipeline_ray_tracing) return b;
    b->store.emplace(device);
    auto wavefront = tavik_wavefront_path_tracer::WavefrontPathTracer::create(device, *b->store);
    auto pipeline = tavik_path_tracer::PathTracer::create(device, *b->store);
    if (!wavefront || !pipeline) return b;
    b->wavefront.emplace(*wavefront);
    b->pipeline.emplace(*pipeline);
    b->scene.emplace(device, pts::lit_box(), pts::lit_box_lighting());
    return b;
  }();
  if (made->gpu == nullptr || !made->scene) {
    state.SkipWithError("no Vulkan device tracing by ray queries and pipelines, or no cooked shader database");
    return nullptr;
  }
  return made;
}

void BM_PathTracing(benchmark::State& state) {
  Bench* b = bench(state);
  if (b == nullptr) return;
  const auto tracer = static_cast<Tracer>(state.range(0));
  state.SetLabel(tracer == Tracer::Wavefront ? "wavefront" : "pipeline");
  // The driver compiles the pipelines on first use.
  b->seconds(Tracer::Wavefront, 1);
  b->seconds(Tracer::Pipeline, 1);
  const double pipeline_seconds = b->seconds(Tracer::Pipeline, kRuns);
  double seconds = 0;
  for (auto _ : state) {
    const double frame = b->seconds(tracer, 1);
    state.SetIterationTime(frame);
    seconds += frame;
  }
  constexpr double kSamples = double(kWidth) * kHeight;
  const double per_second = kSamples / (seconds / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
  state.counters["samples_per_second"] = per_second;
  if (tracer == Tracer::Wavefront) state.counters["over_pipeline"] = per_second / (kSamples / pipeline_seconds);
  state.counters["of_floor"] = per_second * kRaysPerSample / kFloorRaysPerSecond;
}

BENCHMARK(BM_PathTracing)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
