// Light-sampling builds over 100,000 emissive triangles, run as render-graph
// frames on the first Vulkan device (lavapipe on CI machines): the CDF
// hierarchy and the light BVH, each built from the same list of lights. The
// floor is a hand-written kernel that reads every light once and stores its
// weight, the least any build does. Each build reports `over_floor`, its
// frame time over the floor's in the same process; the light BVH also reports
// `over_cdf`, its frame time over the CDF hierarchy's.
#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <random>

#include "gpu_bench_support.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_light_sampling/cdf_hierarchy.hpp"
#include "tavik_light_sampling/light_bvh.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_render_graph/render_graph.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace mb = tavik_scene_runtime_api::mesh_bindings;
namespace ls = tavik_light_sampling;

constexpr std::uint32_t kLights = 100'000;

// Small triangles scattered through a 100-unit box, as 28-byte lights.
std::vector<std::uint32_t> light_words() {
  // The fixed seed makes every call return the same words, so the forms, which run as separate
  // benchmarks, build over identical lights.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> position(-50.0f, 50.0f), edge(-0.5f, 0.5f), luminance(0.1f, 4.0f);
  std::vector<std::uint32_t> words;
  // Seven words a light: three floats of position, three words holding six half-float edge
  // components, and one float of luminance. That makes 700,000 words, or 2.8 MB.
  words.reserve(kLights * 7);
  // Packs two halves into one word, the first in the low 16 bits: 0.25 (0x3400) and -0.5 (0xB800)
  // give 0xB8003400. Widening to 32 unsigned bits before the shift keeps a set sign bit from
  // overflowing a signed int.
  const auto halves = [](float low, float high) {
    return std::uint32_t{tavik_foundation::half_from_float(low)} |
           (std::uint32_t{tavik_foundation::half_from_float(high)} << 16);
  };
  for (std::uint32_t i = 0; i < kLights; ++i) {
    for (int k = 0; k < 3; ++k) words.push_back(std::bit_cast<std::uint32_t>(position(rng)));
    // A braced list evaluates left to right, so the six draws come in a fixed order; as plain
    // function arguments their order would be unspecified.
    const std::array<float, 6> e{edge(rng), edge(rng), edge(rng), edge(rng), edge(rng), edge(rng)};
    words.push_back(halves(e[0], e[1]));
    words.push_back(halves(e[2], e[3]));
    words.push_back(halves(e[4], e[5]));
    words.push_back(std::bit_cast<std::uint32_t>(luminance(rng)));
  }
  return words;
}

// The values are the benchmark's arguments, cast straight to this type, so they must match the
// Arg() calls at the end.
enum class Form : int { Floor = 0, Cdf = 1, Bvh = 2 };

const char* label(Form form) {
  return form == Form::Floor ? "floor" : form == Form::Cdf ? "CDF hierarchy" : "light BVH";
}

// One frame of `form`: recording, submission and the GPU's work, in seconds.
double run_frame(tavik_bench::Gpu& g, const std::shared_ptr<api::Buffer>& lights,
                 std::optional<rg::RenderGraphPersistentStore>& store, Form form) {
  api::Device& device = *g.devices[0];
  const auto& pipelines = *g.database.database;
  // The graph takes the store for the length of the frame, leaving a moved-from object in the
  // optional until the emplace below puts the store back. A return between the two would hand the
  // next frame an emptied store.
  rg::RenderGraph graph(std::move(*store));
  rg::RenderGraphBuffer list = graph.import_buffer(lights);
  std::optional<rg::RenderGraphBuffer> result;
  if (form == Form::Floor) {
    // One 4-byte weight a light, 400,000 bytes. The dispatch rounds up to whole groups of 64:
    // (100,000 + 63) / 64 = 1,563, where plain division would give 1,562 and drop the last 32
    // lights.
    result = graph.create_buffer("Floor light weights", 4ull * kLights,
                                 {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
    rg::PassBuilder(graph, "Light weight floor")
        .read(list)
        .write(*result)
        .push_constants({kLights})
        .dispatch(pipelines.get_pipeline("bench-light-weight-floor"), (kLights + 63) / 64, 1, 1);
  } else if (form == Form::Cdf) {
    ls::CdfHierarchy hierarchy =
        ls::CdfHierarchy::build_over_triangle_lights(graph, pipelines, std::move(list), kLights, 1);
    result = std::move(hierarchy.cdf);
  } else {
    // The BVH build takes mesh and scene bindings, but this benchmark has only a list of lights. A
    // one-word buffer and empty optionals fill those places.
    const std::uint32_t zero[1] = {};
    const auto filler = [&] {
      return graph.create_buffer_from_data("unused binding", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage,
                                           std::span<const std::uint32_t>(zero));
    };
    const mb::RenderGraphMeshBindings mesh{.mesh = std::nullopt};
    const mb::SceneBindings scene{.material_setting = 0,
                                  .conductor_coefficients = std::nullopt,
                                  .material_data = filler(),
                                  .extra_material = {},
                                  .virtual_texturing = std::nullopt};
    ls::LightBvh bvh = ls::LightBvh::build(graph, pipelines,
                                           {.mesh_bindings = &mesh,
                                            .scene_bindings = &scene,
                                            .light_list = std::move(list),
                                            .num_lights = kLights,
                                            .mesh_light_bindings = &mesh});
    result = std::move(bvh.nodes);
  }
  // The chosen form's output buffer is what the graph is compiled for; every branch above has set
  // it by now.
  rg::CompiledRenderGraph compiled = rg::compile(std::move(graph), *result);
  // Building and compiling the graph are already done, so the time covers only execution,
  // submission and the wait.
  const auto start = std::chrono::steady_clock::now();
  rg::SubmittedExecution submitted = std::move(compiled).execute_and_submit(device, *device.graphics_queue(), {});
  // The wait has to come before the clock is read, or the GPU's work would be missing from the
  // time.
  submitted.fence->wait();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  store.emplace(std::move(submitted.executed).release_store());
  return seconds;
}

// The mean of `runs` frames after one that lets the driver compile the pipelines.
double mean_frame(tavik_bench::Gpu& g, const std::shared_ptr<api::Buffer>& lights,
                  std::optional<rg::RenderGraphPersistentStore>& store, Form form, int runs) {
  // This frame's time is dropped. `runs` must be at least 1, since the mean divides by it.
  run_frame(g, lights, store, form);
  double seconds = 0;
  for (int run = 0; run < runs; ++run) seconds += run_frame(g, lights, store, form);
  return seconds / runs;
}

void BM_LightSamplingBuild(benchmark::State& state) {
  tavik_bench::Gpu* g = tavik_bench::gpu("light_sampling_bench", tavik_bench::ScopeTiming::Off);
  if (g == nullptr) {
    state.SkipWithError("no Vulkan device or no cooked shader database");
    return;
  }
  api::Device& device = *g->devices[0];
  const auto form = static_cast<Form>(state.range(0));
  state.SetLabel(label(form));
  const std::vector<std::uint32_t> words = light_words();
  const std::shared_ptr<api::Buffer> lights = device.create_buffer_with_data(
      "bench lights", {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage},
      std::as_bytes(std::span(words)));
  std::optional<rg::RenderGraphPersistentStore> store(std::in_place, device);
  constexpr int kBaselineRuns = 5;
  // Measured for the floor form too, whose `over_floor` should then come out near 1 and shows how
  // much the timing wavers.
  const double floor_seconds = mean_frame(*g, lights, store, Form::Floor, kBaselineRuns);
  // Only the light BVH is compared with the CDF hierarchy. The 0.0 of the other forms is never
  // divided by, because `over_cdf` is set under the same condition.
  const double cdf_seconds = form == Form::Bvh ? mean_frame(*g, lights, store, Form::Cdf, kBaselineRuns) : 0.0;
  // The form under test gets its own untimed frame, since the baselines above may not have run its
  // pipelines.
  run_frame(*g, lights, store, form);
  double seconds = 0;
  for (auto _ : state) {
    const double frame = run_frame(*g, lights, store, form);
    // The registration asks for manual time, so the reported figure is this value and leaves out
    // the graph building inside run_frame().
    state.SetIterationTime(frame);
    seconds += frame;
  }
  const double mean = seconds / static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kLights);
  // A mean of 6 ms over a floor of 2 ms reports 3.
  state.counters["over_floor"] = mean / floor_seconds;
  if (form == Form::Bvh) state.counters["over_cdf"] = mean / cdf_seconds;
}

// 0, 1 and 2 select the floor, the CDF hierarchy and the light BVH.
BENCHMARK(BM_LightSamplingBuild)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
