// Diffuse global illumination at 160×90 (traced at half resolution, 80×45)
// over the shared ground scene, run as render-graph frames on the first
// Vulkan device (lavapipe on CI machines), with inline ray queries. Form 0
// runs `diffuse_irradiance` without a backing cache; form 1 first updates the
// irradiance clipmap around the camera and hands it to the same frame. Both
// report the frame time; form 1 also reports `over_no_cache`: its frame time
// divided by form 0's in the same process (the clipmap's update and lookups
// together, 1 meaning they cost nothing).
#include <benchmark/benchmark.h>

#include "gpu_bench_support.hpp"
#include "ground_scene.hpp"
#include "tavik_global_illumination/clipmap_cache.hpp"
#include "tavik_global_illumination/diffuse_irradiance.hpp"
#include "tavik_global_illumination/toggles.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace gi = tavik_global_illumination;

// Width and height stay even because the item count below multiplies their halves: 160/2 * 90/2 =
// 80 * 45 = 3,600 traced pixels a frame.
constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;
// Scaled to unit length: (0.3, 1.0, 0.2) has length about 1.063, giving roughly (0.282, 0.941,
// 0.188).
const glm::vec3 kSun = glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f));

// The values are the benchmark's arguments, cast straight from `state.range(0)`, so they must
// match the `Arg` calls at the registration.
enum class Form : int { NoCache = 0, Clipmap = 1 };

// Copies glm's column-major floats unchanged, with no transpose: the translation in `m[3]` starts
// at byte 48 of the result.
gi::Matrix columns(const glm::mat4& m) {
  gi::Matrix out{};
  std::memcpy(out.data(), &m[0][0], sizeof(out));
  return out;
}

// What outlives a single frame. `store` must be filled before `run_frame` is called, while
// `system` and `clipmap` stay empty until the first frame that needs them, and are then kept so
// that later frames reuse them.
struct Bench {
  tavik_bench::Gpu& g;
  const tavik_bench::GroundScene& scene;
  tavik_bench::GroundTextures view;
  std::shared_ptr<api::Texture> reprojection;
  std::optional<rg::RenderGraphPersistentStore> store;
  std::optional<gi::GlobalIlluminationSystem> system;
  std::optional<gi::ClipmapCache> clipmap;
  std::uint32_t frame = 0;
};

// One frame of `form`: submission and the GPU's work, in seconds; negative
// when the system recorded nothing.
double run_frame(Bench& bench, Form form) {
  api::Device& device = *bench.g.devices[0];
  // The graph takes the persistent store over for this frame, so `bench.store` holds only a
  // moved-from value until the frame has run. That is why the system and the clipmap below are
  // built from `graph.store()`.
  rg::RenderGraph graph(std::move(*bench.store));
  if (!bench.system) bench.system.emplace(graph.store());
  if (form == Form::Clipmap && !bench.clipmap) bench.clipmap.emplace(graph.store());
  const rg::MutRenderGraphHandle tlas = graph.import_top_level(bench.scene.structures.tlas);
  const rg::RenderGraphTexture depth = graph.import_texture(bench.view.depth);
  const rg::RenderGraphTexture normals = graph.import_texture(bench.view.normals);
  const rg::RenderGraphTexture reprojection = graph.import_texture(bench.reprojection);
  const tavik_sky::SkyResources sky = tavik_bench::sun_sky(graph, kSun);
  const std::array<std::uint32_t, 4> table{1, 2, 3, 4};
  const auto noise_buffer = [&](const char* name) {
    return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                         std::span<const std::uint32_t>(table));
  };
  const tavik_blue_noise::BlueNoiseGraphBuffers noise{
      noise_buffer("Blue noise sobol"), noise_buffer("Blue noise scrambling"), noise_buffer("Blue noise ranking")};
  // Makes a binder that fills `count` slots with empty bindings. The count is captured by value
  // because the binder runs after this lambda has returned.
  const auto empty = [](std::size_t count) {
    return [count](rg::PassBuilder b) { return std::move(b).bind_empty_n(count); };
  };
  // Holds pointers to locals of this function, and its sky binder captures `sky` by reference, so
  // those locals have to stay alive while the passes are recorded.
  const gi::GiSceneInputs scene{
      .geometry_bindings = empty(8),
      .cluster_world = false,
      .light_sampling = empty(gi::kLightCdfBindingSlots),
      .light_bvh = false,
      .mesh_bindings = empty(8),
      .scene_bindings = empty(1),
      .tlas = &tlas,
      .sky = [&sky](rg::PassBuilder b) { return tavik_sky::Sky::bind_resources(std::move(b), sky); },
      .shading_normals = &normals,
      .geometric_normals = &normals,
      .view_texture = &depth,
      .previous_view_texture = nullptr,
      .reprojection_helper = &reprojection};
  const auto features = tavik_shader_database::ShaderFeatureFlags::RayQuery;
  std::optional<gi::ClipmapCacheResources> cache;
  if (form == Form::Clipmap) {
    gi::ClipmapSceneInputs clipmap_scene = scene.clipmap_inputs();
    clipmap_scene.capabilities = &device.capabilities();
    // The update reads `bench.frame` before it is incremented further down, so the clipmap and the
    // irradiance passes of one frame see the same index.
    cache.emplace(
        bench.clipmap->update(graph, *bench.g.database.database,
                              {tavik_bench::kGroundEye.x, tavik_bench::kGroundEye.y, tavik_bench::kGroundEye.z},
                              bench.frame, features, clipmap_scene));
  }
  const glm::mat4 world_to_view =
      glm::lookAtLH(tavik_bench::kGroundEye, glm::vec3(0.0f, 0.0f, -2.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  // The scene stores only the combined matrix, clip = view_to_clip * world_to_view, so multiplying
  // by the inverse view leaves the projection. This holds only while the look-at above matches the
  // camera that `world_to_clip` was built with.
  const glm::mat4 view_to_clip = bench.scene.world_to_clip * glm::inverse(world_to_view);
  gi::DiffuseIrradianceInputs inputs;
  inputs.scene = &scene;
  inputs.blue_noise = &noise;
  inputs.view = {columns(bench.scene.clip_to_world),
                 columns(bench.scene.clip_to_world),
                 columns(glm::inverse(view_to_clip)),
                 columns(world_to_view),
                 {tavik_bench::kGroundEye.x, tavik_bench::kGroundEye.y, tavik_bench::kGroundEye.z}};
  // A null pointer selects the form without a cache, even when `bench.clipmap` already exists.
  inputs.clipmap_cache = cache ? &*cache : nullptr;
  inputs.frame_index = bench.frame++;
  inputs.shader_features = features;
  gi::DiffuseIrradianceResult result =
      bench.system->diffuse_irradiance(device, graph, *bench.g.database.database, inputs);
  if (bench.clipmap && cache) bench.clipmap->finish_update();
  // Both layers must hold a value before `**result` can be handed to the compile step.
  if (!result || !*result) return -1.0;
  // The graph is compiled before `timed_frame` is entered, so building and compiling it stay out
  // of the returned time. `bench.store` goes along because the next frame takes the store from it
  // again.
  return tavik_bench::timed_frame(device, rg::compile(std::move(graph), **result), bench.store);
}

// The library may call this several times while it settles on an iteration count. Each call makes
// a new `Bench`, so the reference is measured again and the clipmap starts anew.
void BM_DiffuseGi(benchmark::State& state) {
  tavik_bench::Gpu* g = tavik_bench::gpu("diffuse_gi_bench", tavik_bench::ScopeTiming::Off);
  if (g == nullptr) {
    state.SkipWithError("no Vulkan device or no cooked shader database");
    return;
  }
  api::Device& device = *g->devices[0];
  if (!device.capabilities().supports_inline_ray_tracing) {
    state.SkipWithError("the device lacks ray queries");
    return;
  }
  gi::kTraceWithRayQuery.set(true);
  const auto form = static_cast<Form>(state.range(0));
  state.SetLabel(form == Form::NoCache ? "no cache" : "clipmap");
  const tavik_bench::GroundScene& ground = *tavik_bench::ground_scene(device);
  Bench bench{*g,
              ground,
              tavik_bench::ground_textures(device, ground, kWidth, kHeight),
              nullptr,
              std::nullopt,
              std::nullopt,
              std::nullopt,
              0};
  api::TextureCreateDesc desc;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = kWidth;
  desc.height = kHeight;
  desc.format = api::TextureFormat::R16g16b16a16Sfloat;
  // Sized from `desc`, so the extent and format have to be set first.
  const std::vector<std::byte> zeros(desc.size_in_bytes(), std::byte{0});
  bench.reprojection = device.create_texture_with_data("bench reprojection", desc, zeros);
  bench.store.emplace(device);

  // The reference: frames without a cache, after the driver compiled the pipelines.
  constexpr int kReferenceRuns = 5;
  double reference_seconds = 0;
  if (run_frame(bench, Form::NoCache) < 0.0) {
    state.SkipWithError("diffuse GI recorded nothing");
    return;
  }
  for (int run = 0; run < kReferenceRuns; ++run) reference_seconds += run_frame(bench, Form::NoCache);
  // One untimed frame of the measured form. For the clipmap form this is the first that creates
  // and updates the cache: frame 0 and reference frames 1 to 5 ran without it, this is frame 6,
  // and timing starts at frame 7.
  if (run_frame(bench, form) < 0.0) {
    state.SkipWithError("diffuse GI recorded nothing");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const double frame = run_frame(bench, form);
    state.SetIterationTime(frame);
    seconds += frame;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (kWidth / 2) * (kHeight / 2));
  if (form == Form::Clipmap) {
    // Mean against mean: a clipmap average of 12 ms over a reference of 50 ms for 5 runs gives 12
    // / 10 = 1.2.
    state.counters["over_no_cache"] =
        (seconds / static_cast<double>(state.iterations())) / (reference_seconds / kReferenceRuns);
  }
}

// Manual time makes the library use the seconds given to `SetIterationTime` instead of the loop's
// wall time, which would include building the graph.
BENCHMARK(BM_DiffuseGi)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
