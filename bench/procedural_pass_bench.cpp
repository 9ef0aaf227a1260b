// The procedural-mesh system's wind and water passes on the benchmark scene
// at 320×180, its camera held at the start of the main sequence among the
// trees, on the first Vulkan device (lavapipe on CI machines), in frames the
// program composes with the inline ray-tracing kind's preset. The engine's
// form deforms each pass's active instances in one indirect dispatch after a
// single group has written their application infos, vertex prefix sums and
// group counts ("generate_procedural_instance_info"); its peer is the same
// system dispatching the vertex kernel once per active instance, over the
// same instances and so exactly the same vertices, with the records made on
// the CPU. Both run the wind records' advance and the boxes' fold. Times are
// the GPU seconds of the passes' scopes (every dispatch timed with a
// timestamp pair, as the program ships) in one frame of each form, a form's
// frames drawn after the frames in flight of the other have come back.
//
// Counters: `batched_ms` (info generation, wind advance, both vertex kernels
// and the box folds), `per_instance_ms` (the same without the generation, one
// vertex dispatch per instance), the headline `batched_over_per_instance`
// (below 1 when the one dispatch is cheaper), `vertex_kernels_over` (the
// vertex kernels alone, the batched ones over the per-instance ones), and the
// instances deformed: `wind_instances` and `water_instances`.
#include <fmt/format.h>

#include <array>
#include <string_view>

#include "benchmark_scene.hpp"
#include "tavik_scene_runtime/procedural_mesh_system.hpp"

namespace {

namespace procedural_mesh = tavik_scene_runtime::procedural_mesh;
using Dispatch = procedural_mesh::ProceduralMeshes::DeformDispatch;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
// Frames until the read-backs of the wind-region test have activated the trees.
constexpr int kActivationFrames = 40;

constexpr std::array<std::string_view, 2> kShared{"advance_wind_parameters", "resolve_procedural_aabbs"};
constexpr std::array<std::string_view, 3> kBatched{"generate_procedural_instance_info", "apply_wind_to_vertices",
                                                   "apply_water_to_vertices"};
constexpr std::array<std::string_view, 2> kPerInstance{"apply_wind_to_instance_vertices",
                                                       "apply_water_to_instance_vertices"};

bool among(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

// One frame's GPU seconds of a form's passes: all its scopes, and its vertex
// kernels alone; negative when the frame could not be drawn or came back
// without the form's own scopes (a frame of the other form).
struct FormTime {
  double all = -1.0;
  double vertices = -1.0;
};

FormTime time_form(tavik_bench::BenchmarkScene& scene, procedural_mesh::ProceduralMeshes& system, Dispatch form) {
  system.set_deform_dispatch(form);
  const std::span<const std::string_view> own =
      form == Dispatch::Batched ? std::span<const std::string_view>(kBatched) : kPerInstance;
  double vertices = 0.0;
  bool seen = false;
  const double all = scene.timed_frame(tavik_bench::BenchmarkScene::kFramesInFlight, [&](std::string_view name) {
    const bool mine = among(name, own);
    seen |= mine;
    return mine || among(name, kShared);
  });
  // The vertex kernels' scopes of the same frame, read again from its sums.
  if (!seen || all <= 0.0) return {};
  vertices = scene.last_scope_seconds(
      [&](std::string_view name) { return among(name, own) && name != "generate_procedural_instance_info"; });
  return {all, vertices};
}

void BM_ProceduralPassesBatchedOverPerInstance(benchmark::State& state) {
  tavik_bench::BenchmarkScene* scene = tavik_bench::benchmark_scene(state, "procedural_pass_bench", kWidth, kHeight);
  if (scene == nullptr) return;
  if (!scene->hold(tavik_bench::BenchmarkKind::RayTracingInline, tavik_bench::RenderMode::Inline, 0.0)) {
    state.SkipWithError("the scene has no benchmark sequence");
    return;
  }
  auto* system =
      dynamic_cast<procedural_mesh::ProceduralMeshes*>(scene->content().world().neighbours().procedural_meshes.get());
  if (system == nullptr) {
    state.SkipWithError("the program's world has no procedural-mesh system");
    return;
  }
  for (int i = 0; i < kActivationFrames && system->wind_deformed() == 0; ++i) {
    if (!scene->frame()) break;
  }
  if (system->wind_deformed() == 0) {
    state.SkipWithError("no tree near the camera was activated");
    return;
  }
  double batched = 0.0;
  double per_instance = 0.0;
  double batched_vertices = 0.0;
  double per_instance_vertices = 0.0;
  for (auto _ : state) {
    const FormTime one = time_form(*scene, *system, Dispatch::Batched);
    const std::uint32_t wind = system->wind_deformed();
    const std::uint32_t water = system->water_deformed();
    const FormTime each = time_form(*scene, *system, Dispatch::PerInstance);
    if (one.all <= 0.0 || each.all <= 0.0) {
      state.SkipWithError("a frame could not be composed, or came back without the passes' scopes");
      break;
    }
    if (system->wind_deformed() != wind || system->water_deformed() != water) {
      state.SkipWithError("the two forms deformed different instances");
      break;
    }
    state.SetIterationTime(one.all);
    batched += one.all;
    per_instance += each.all;
    batched_vertices += one.vertices;
    per_instance_vertices += each.vertices;
  }
  system->set_deform_dispatch(Dispatch::Batched);
  if (per_instance <= 0.0 || per_instance_vertices <= 0.0) return;
  const auto n = static_cast<double>(state.iterations());
  state.counters["batched_ms"] = batched / n * 1e3;
  state.counters["per_instance_ms"] = per_instance / n * 1e3;
  state.counters["batched_over_per_instance"] = batched / per_instance;
  state.counters["vertex_kernels_over"] = batched_vertices / per_instance_vertices;
  state.counters["wind_instances"] = static_cast<double>(system->wind_deformed());
  state.counters["water_instances"] = static_cast<double>(system->water_deformed());
}
BENCHMARK(BM_ProceduralPassesBatchedOverPerInstance)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
