// Shadow rays per second at 640×360 over 10,000 triangles, run as render-graph
// frames on the first Vulkan device (lavapipe on CI machines). The camera
// looks down at a ground plane under a layer of small scattered triangles;
// every pixel sees the ground and traces one ray towards the sun. The floor
// is a hand-written kernel that traces the same rays with one ray query each
// and stores the visibility, over the same top-level structure. The shadow
// pass runs with hard shadows (trace and resolve), inline and by the
// ray-tracing pipeline; each reports `over_floor`: its frame time divided by
// the floor's in the same process (1 is as cheap as the floor).
#include <benchmark/benchmark.h>

#include "gpu_bench_support.hpp"
#include "ground_scene.hpp"
#include "tavik_ray_traced_shadows/ray_traced_shadows.hpp"
#include "tavik_ray_traced_shadows/toggles.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace shadows = tavik_ray_traced_shadows;

constexpr std::uint32_t kWidth = tavik_bench::kGroundWidth;
constexpr std::uint32_t kHeight = tavik_bench::kGroundHeight;
const glm::vec3 kEye = tavik_bench::kGroundEye;
const glm::vec3 kSun = glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f));
using Scene = tavik_bench::GroundScene;

struct FloorConstants {
  glm::mat4 clip_to_world;
  std::array<float, 3> eye;
  std::array<float, 3> sun;
  std::uint32_t width;
  std::uint32_t height;
};
static_assert(sizeof(FloorConstants) == 96);

enum class Form : int { Floor = 0, Inline = 1, Pipeline = 2 };

// One frame of `form`: recording, submission and the GPU's work, in seconds.
double run_frame(tavik_bench::Gpu& g, const Scene& scene, std::optional<rg::RenderGraphPersistentStore>& store,
                 const shadows::RayTracedShadows& pass, Form form) {
  api::Device& device = *g.devices[0];
  rg::RenderGraph graph(std::move(*store));
  const rg::MutRenderGraphHandle tlas = graph.import_top_level(scene.structures.tlas);
  std::optional<rg::RenderGraphTexture> result;
  if (form == Form::Floor) {
    result = graph.create_texture("Floor visibility",
                                  rg::TextureDesc::create(rg::TextureDimension::d2(kWidth, kHeight),
                                                          api::TextureFormat::R16Unorm, api::TextureUsage::STORAGE));
    const FloorConstants constants{
        scene.clip_to_world, {kEye.x, kEye.y, kEye.z}, {kSun.x, kSun.y, kSun.z}, kWidth, kHeight};
    rg::PassBuilder(graph, "Shadow ray floor")
        .constants(constants)
        .read(tlas)
        .write(*result)
        .dispatch(g.database.database->get_pipeline_with_features("bench-shadow-ray-floor",
                                                                  tavik_shader_database::ShaderFeatureFlags::RayQuery),
                  (kWidth + 7) / 8, (kHeight + 7) / 8, 1);
  } else {
    shadows::kTraceWithRayQuery.set(form == Form::Inline);
    const rg::RenderGraphTexture depth = graph.import_texture(scene.depth);
    const rg::RenderGraphTexture normals = graph.import_texture(scene.normals);
    const tavik_sky::SkyResources sky = tavik_bench::sun_sky(graph, kSun);
    tavik_camera::CameraGpuConstants camera;
    camera.world_to_clip = scene.world_to_clip;
    camera.clip_to_world = scene.clip_to_world;
    camera.position = kEye;
    shadows::RayTracedShadowsInputs inputs;
    inputs.acceleration_structure = &tlas;
    inputs.camera_constants = camera.to_bytes();
    inputs.sky = &sky;
    inputs.reference_texture = &depth;
    inputs.input_texture_a = &normals;
    result = pass.trace_and_denoise(device, graph, *g.database.database, inputs, tavik_camera::CameraMatrices{});
  }
  return tavik_bench::timed_frame(device, rg::compile(std::move(graph), *result), store);
}

void BM_ShadowRays(benchmark::State& state) {
  tavik_bench::Gpu* g = tavik_bench::tracing_gpu(state, "ray_traced_shadows_bench");
  if (g == nullptr) return;
  api::Device& device = *g->devices[0];
  const auto form = static_cast<Form>(state.range(0));
  const Scene& scene = *tavik_bench::ground_scene(device);
  std::optional<rg::RenderGraphPersistentStore> store(std::in_place, device);
  const shadows::RayTracedShadows pass(*store);
  shadows::kHardShadows.set(true);
  constexpr int kFloorRuns = 5;
  double floor_seconds = 0;
  run_frame(*g, scene, store, pass, Form::Floor);  // the driver compiles the pipelines on first use
  for (int run = 0; run < kFloorRuns; ++run) floor_seconds += run_frame(*g, scene, store, pass, Form::Floor);
  run_frame(*g, scene, store, pass, form);
  double seconds = 0;
  for (auto _ : state) {
    const double frame = run_frame(*g, scene, store, pass, form);
    state.SetIterationTime(frame);
    seconds += frame;
  }
  shadows::kHardShadows.set(false);
  shadows::kTraceWithRayQuery.set(true);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
  state.counters["over_floor"] = (seconds / static_cast<double>(state.iterations())) / (floor_seconds / kFloorRuns);
}

BENCHMARK(BM_ShadowRays)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
