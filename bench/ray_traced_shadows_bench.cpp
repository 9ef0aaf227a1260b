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

#include <chrono>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <random>

#include "gpu_bench_support.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_ray_traced_shadows/ray_traced_shadows.hpp"
#include "tavik_ray_traced_shadows/toggles.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/testing/triangle_scene.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace shadows = tavik_ray_traced_shadows;

constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 360;
constexpr std::size_t kTriangles = 10'000;
const glm::vec3 kEye{0.0f, 10.0f, 6.0f};
const glm::vec3 kSun = glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f));

struct Scene {
  glm::mat4 world_to_clip;
  glm::mat4 clip_to_world;
  rg::gpu_testing::TriangleTlas structures;
  std::shared_ptr<api::Texture> depth, normals;
};

// Small triangles over the ground between y = 1 and 3, then the ground plane.
std::vector<rg::gpu_testing::Triangle> scene_triangles() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> spread(-12.0f, 12.0f), height(1.0f, 3.0f), offset(-0.15f, 0.15f);
  std::vector<rg::gpu_testing::Triangle> triangles;
  for (std::size_t i = 0; i + 2 < kTriangles; ++i) {
    const glm::vec3 centre{spread(rng), height(rng), spread(rng) * 0.6f - 2.0f};
    rg::gpu_testing::Triangle& t = triangles.emplace_back();
    for (glm::vec3& corner : t) corner = centre + glm::vec3(offset(rng), offset(rng), offset(rng));
  }
  triangles.push_back({glm::vec3{-100, 0, -100}, glm::vec3{100, 0, -100}, glm::vec3{100, 0, 100}});
  triangles.push_back({glm::vec3{-100, 0, -100}, glm::vec3{100, 0, 100}, glm::vec3{-100, 0, 100}});
  return triangles;
}

// The ground's reversed depth and the up normal (octahedrally (0, 1)) for every pixel.
void make_textures(api::Device& device, Scene& scene) {
  api::TextureCreateDesc desc;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = kWidth;
  desc.height = kHeight;
  desc.format = api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat);
  std::vector<std::byte> depth(desc.size_in_bytes(), std::byte{0});
  const std::uint64_t depth_pitch = desc.format.aligned_row_pitch(kWidth);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const glm::vec2 ndc{(float(x) + 0.5f) / kWidth * 2.0f - 1.0f, 1.0f - (float(y) + 0.5f) / kHeight * 2.0f};
      const glm::vec4 far = scene.clip_to_world * glm::vec4(ndc, 0.5f, 1.0f);
      const glm::vec3 view = glm::normalize(glm::vec3(far) / far.w - kEye);
      const glm::vec4 clip = scene.world_to_clip * glm::vec4(kEye + view * (-kEye.y / view.y), 1.0f);
      const float value = clip.z / clip.w;
      std::memcpy(&depth[y * depth_pitch + x * 4], &value, 4);
    }
  }
  scene.depth = device.create_texture_with_data("bench depth", desc, depth);
  desc.format = api::TextureFormat::R16g16Sfloat;
  std::vector<std::byte> normals(desc.size_in_bytes(), std::byte{0});
  const std::uint64_t normal_pitch = desc.format.aligned_row_pitch(kWidth);
  const std::array<std::uint16_t, 2> up{tavik_foundation::half_from_float(0.0f),
                                        tavik_foundation::half_from_float(1.0f)};
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) std::memcpy(&normals[y * normal_pitch + x * 4], up.data(), 4);
  }
  scene.normals = device.create_texture_with_data("bench normals", desc, normals);
}

Scene* scene_of(api::Device& device) {
  static Scene* const scene = [&device] {
    auto* s = new Scene;
    const glm::mat4 view = glm::lookAtLH(kEye, glm::vec3(0.0f, 0.0f, -2.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    s->world_to_clip = tavik_camera::reversed_infinite_projection(60.0f, float(kWidth) / float(kHeight), 0.05f) * view;
    s->clip_to_world = glm::inverse(s->world_to_clip);
    s->structures = rg::gpu_testing::build_triangle_tlas(device, scene_triangles(), "bench");
    make_textures(device, *s);
    return s;
  }();
  return scene;
}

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
    const std::array<float, 10> disk{0.01f, kSun.x, kSun.y, kSun.z, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    const tavik_sky::SkyResources sky{
        .cubemap = std::nullopt,
        .transmittance_lut = std::nullopt,
        .sky_view_lut = std::nullopt,
        .aerial_perspective_lut = std::nullopt,
        .sky_disk_constants = graph.create_buffer_from_data("Sky disk constants", api::MemoryLocation::GpuOnly,
                                                            api::BufferUsage::Storage, std::span<const float>(disk)),
        .atmosphere_constants = std::nullopt};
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
  rg::CompiledRenderGraph compiled = rg::compile(std::move(graph), *result);
  const auto start = std::chrono::steady_clock::now();
  rg::SubmittedExecution submitted = std::move(compiled).execute_and_submit(device, *device.graphics_queue(), {});
  submitted.fence->wait();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  store.emplace(std::move(submitted.executed).release_store());
  return seconds;
}

void BM_ShadowRays(benchmark::State& state) {
  tavik_bench::Gpu* g = tavik_bench::gpu("ray_traced_shadows_bench", tavik_bench::ScopeTiming::Off);
  if (g == nullptr) {
    state.SkipWithError("no Vulkan device or no cooked shader database");
    return;
  }
  api::Device& device = *g->devices[0];
  if (!device.capabilities().supports_inline_ray_tracing || !device.capabilities().supports_pipeline_ray_tracing) {
    state.SkipWithError("the device lacks ray queries or ray-tracing pipelines");
    return;
  }
  const auto form = static_cast<Form>(state.range(0));
  state.SetLabel(form == Form::Floor ? "floor" : form == Form::Inline ? "inline" : "pipeline");
  const Scene& scene = *scene_of(device);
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
