// Reflection rays per second at 640×360 (traced at half resolution, 320×180)
// over 10,000 triangles, run as render-graph frames on the first Vulkan device
// (lavapipe on CI machines). The camera looks down at a mirror ground under a
// layer of small scattered triangles; every traced pixel sees the ground and
// traces one reflection ray. Every hit shades with one diffuse-specular
// record (a rough orange dielectric without maps), so hit shading reads and
// evaluates a material as it does in a scene. The floor is a hand-written
// kernel that traces the same mirror rays with one closest-hit ray query each
// and stores the hit distance, over the same top-level structure. The reflections run their
// whole chain (directions, binning, trace, occlusion, hit shading, resolve and
// filters), inline and by the ray-tracing pipeline; each reports
// `over_floor`: its frame time divided by the floor's in the same process (1
// is as cheap as the floor).
#include <benchmark/benchmark.h>

#include "gpu_bench_support.hpp"
#include "ground_scene.hpp"
#include "tavik_ray_traced_reflections/reflections.hpp"
#include "tavik_ray_traced_reflections/toggles.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace refl = tavik_ray_traced_reflections;

constexpr std::uint32_t kWidth = tavik_bench::kGroundWidth;
constexpr std::uint32_t kHeight = tavik_bench::kGroundHeight;
constexpr std::uint32_t kTraceWidth = kWidth / 2;
constexpr std::uint32_t kTraceHeight = kHeight / 2;
const glm::vec3 kEye = tavik_bench::kGroundEye;
const glm::vec3 kSun = glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f));

struct FloorConstants {
  glm::mat4 clip_to_world;
  std::array<float, 3> eye;
  std::uint32_t width;
  std::uint32_t height;
};
static_assert(sizeof(FloorConstants) == 84);

enum class Form : int { Floor = 0, Inline = 1, Pipeline = 2 };

// The one record of the scene's material buffer, in the diffuse-specular
// layout. Without world bindings every hit names part 0 (its instance's custom
// index plus its geometry's index, both 0).
constexpr std::uint32_t kNoMap = 0xFFFFFFFFu;
constexpr std::uint32_t kOrange = 179u | 128u << 8 | 77u << 16 | 255u << 24;     // bytes (0.7, 0.5, 0.3), alpha 1
constexpr std::uint32_t kRoughDielectric = std::uint32_t(0.6 * (1 << 23)) << 1;  // 23 bits of roughness, bit 0 clear
constexpr std::uint32_t kNoEmission = 0;
constexpr std::uint32_t kNoTransmission = 0;  // IOR 1
constexpr std::uint32_t kNoExtent = 0xFFFFFFFFu;
constexpr std::array<std::uint32_t, 8> kHitMaterial{kNoMap,      kNoMap,           kNoMap,          kOrange,
                                                    kNoEmission, kRoughDielectric, kNoTransmission, kNoExtent};

struct Bench {
  tavik_bench::Gpu& g;
  const tavik_bench::GroundScene& scene;
  std::optional<rg::RenderGraphPersistentStore> store;
  std::optional<refl::RaytracedReflectionsSystem> system;
  std::vector<std::shared_ptr<api::Texture>> blank;  // the inputs the mirror ground leaves at zero
};

// One frame of `form`: submission and the GPU's work, in seconds.
double run_frame(Bench& bench, Form form) {
  api::Device& device = *bench.g.devices[0];
  const tavik_bench::GroundScene& scene = bench.scene;
  rg::RenderGraph graph(std::move(*bench.store));
  const rg::MutRenderGraphHandle tlas = graph.import_top_level(scene.structures.tlas);
  std::optional<rg::RenderGraphTexture> result;
  if (form == Form::Floor) {
    result = graph.create_texture("Floor hit distance",
                                  rg::TextureDesc::create(rg::TextureDimension::d2(kTraceWidth, kTraceHeight),
                                                          api::TextureFormat::R16Sfloat, api::TextureUsage::STORAGE));
    const FloorConstants constants{scene.clip_to_world, {kEye.x, kEye.y, kEye.z}, kTraceWidth, kTraceHeight};
    rg::PassBuilder(graph, "Reflection ray floor")
        .constants(constants)
        .read(tlas)
        .write(*result)
        .dispatch(bench.g.database.database->get_pipeline_with_features(
                      "bench-reflection-ray-floor", tavik_shader_database::ShaderFeatureFlags::RayQuery),
                  (kTraceWidth + 7) / 8, (kTraceHeight + 7) / 8, 1);
  } else {
    refl::kTraceWithRayQuery.set(form == Form::Inline);
    const rg::RenderGraphTexture depth = graph.import_texture(scene.depth);
    const rg::RenderGraphTexture normals = graph.import_texture(scene.normals);
    std::vector<rg::RenderGraphTexture> blank;
    for (const auto& texture : bench.blank) blank.push_back(graph.import_texture(texture));
    const tavik_sky::SkyResources sky = tavik_bench::sun_sky(graph, kSun);
    const std::array<std::uint32_t, 4> noise{};
    const auto noise_buffer = [&](const char* name) {
      return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                           std::span<const std::uint32_t>(noise));
    };
    const tavik_blue_noise::BlueNoiseGraphBuffers blue_noise{noise_buffer("sobol"), noise_buffer("scrambling"),
                                                             noise_buffer("ranking")};
    tavik_camera::CameraGpuConstants camera;
    camera.world_to_clip = scene.world_to_clip;
    camera.clip_to_world = scene.clip_to_world;
    camera.position = kEye;
    refl::RaytracedReflectionsInputs inputs;
    inputs.camera_constants = camera.to_bytes();
    inputs.sky = &sky;
    inputs.acceleration_structure = &tlas;
    inputs.blue_noise = &blue_noise;
    inputs.reprojection_texture = &blank[0];
    inputs.input_texture_a = &blank[1];
    inputs.tex_coords = &blank[2];
    inputs.velocity = &blank[3];
    inputs.geometric_normals = &blank[4];
    inputs.reference_texture = &depth;
    inputs.shading_normals = &normals;
    const rg::RenderGraphBuffer materials =
        graph.create_buffer_from_data("Scene materials", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                      std::span<const std::uint32_t>(kHitMaterial));
    inputs.scene_bindings = [&materials](rg::PassBuilder builder) { return std::move(builder).read(materials); };
    inputs.material_model = tavik_material_api::MaterialModel::DiffuseSpecular;
    refl::RaytracedReflectionsFrameParams params;
    params.current_camera = params.previous_camera = inputs.camera_constants;
    params.seed = 7;
    auto output = bench.system->render(device, graph, *bench.g.database.database, inputs, params);
    if (!output || !*output) return -1.0;
    result.emplace(std::move((*output)->reflections));
  }
  return tavik_bench::timed_frame(device, rg::compile(std::move(graph), *result), bench.store);
}

void BM_ReflectionRays(benchmark::State& state) {
  tavik_bench::Gpu* g = tavik_bench::tracing_gpu(state, "ray_traced_reflections_bench");
  if (g == nullptr) return;
  api::Device& device = *g->devices[0];
  const auto form = static_cast<Form>(state.range(0));
  Bench bench{*g, *tavik_bench::ground_scene(device), std::nullopt, std::nullopt, {}};
  bench.store.emplace(device);
  auto created = refl::RaytracedReflectionsSystem::create(device, *bench.store);
  if (!created) {
    state.SkipWithError(created.error().c_str());
    return;
  }
  bench.system.emplace(std::move(*created));
  api::TextureCreateDesc desc;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = kWidth;
  desc.height = kHeight;
  for (int i = 0; i < 5; ++i) {
    // Input A is the visibility buffer, whose texels are unsigned integers; all 0 is uncovered.
    desc.format = i == 1 ? api::TextureFormat::R16g16b16a16Uint : api::TextureFormat::R16g16Sfloat;
    const std::vector<std::byte> zeros(desc.size_in_bytes(), std::byte{0});
    bench.blank.push_back(device.create_texture_with_data("bench blank", desc, zeros));
  }

  constexpr int kFloorRuns = 5;
  double floor_seconds = 0;
  run_frame(bench, Form::Floor);  // the driver compiles the pipelines on first use
  for (int run = 0; run < kFloorRuns; ++run) floor_seconds += run_frame(bench, Form::Floor);
  if (run_frame(bench, form) < 0.0) {
    state.SkipWithError("the reflections recorded nothing");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const double frame = run_frame(bench, form);
    state.SetIterationTime(frame);
    seconds += frame;
  }
  refl::kTraceWithRayQuery.set(true);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kTraceWidth * kTraceHeight);
  state.counters["over_floor"] = (seconds / static_cast<double>(state.iterations())) / (floor_seconds / kFloorRuns);
}

BENCHMARK(BM_ReflectionRays)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
