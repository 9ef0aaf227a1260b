// The hybrid renderer's frame at 320×180 over the default scene, as the
// program composes a frame outside runs, on the first Vulkan device (lavapipe
// on CI machines). The floor is the least a traced frame of the same geometry
// can cost: a hand-written kernel that traces one closest-hit ray query per
// pixel through the frame's camera over a top-level structure of the scene's
// triangles, plus one indexed draw of the same triangles into a visibility
// target with depth. The hybrid form reports `over_floor`: its frame time
// (composition with its recording, submission and the GPU's work) divided by
// the floor's in the same process (1 is as cheap as the floor).
//
// The meshlet form draws the benchmark scene the build cooked (the program's
// scene) at 320×180 twice over, from the same held camera of a running
// inline ray-tracing benchmark: once from a world made with meshlet rendering
// on (its meshes culled, selected and drawn as clusters by the task and mesh
// shaders) and once from a classical world (the indirect raster). It times
// the meshlet frame and reports `over_classical`: its frame time over the
// classical frame's, the two drawn in turn in each iteration. On a device
// without cluster acceleration structures (lavapipe) a meshlet frame has no
// top-level structure and skips its ray-traced steps, so there the ratio sets
// the meshlet raster against the whole classical frame. A build that does not
// cook the benchmark scene (TAVIK_BENCHMARK_SCENE off) has the test scene in
// its store, which both worlds then draw.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "benchmark_scene.hpp"
#include "gpu_bench_support.hpp"
#include "ground_scene.hpp"
#include "orsane_app/app_flow.hpp"
#include "orsane_app/frame_composition.hpp"
#include "orsane_app/scene_content.hpp"
#include "orsane_hybrid_frame/hybrid_scene_renderer.hpp"
#include "orsane_program/testing/world_geometry.hpp"
#include "tavik_cook/cooked_store.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_scene_cook/default_scene.hpp"
#include "tavik_scene_runtime/world.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace gpu_testing = tavik_render_graph::gpu_testing;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;

struct FloorConstants {
  glm::mat4 clip_to_world;
  std::array<float, 3> eye;
  std::uint32_t width;
  std::uint32_t height;
};
static_assert(sizeof(FloorConstants) == 84);

enum class Form : int { Floor = 0, Hybrid = 1, Meshlet = 2 };

// The default scene streamed in, a composer over it drawing free frames, and
// the scene's triangles for the floor.
struct Scene {
  tavik_foundation::testing::TempDir store_root{"hybrid-frame-bench"};
  std::unique_ptr<orsane_app::SceneContent> content;
  std::optional<orsane_app::FrameComposer> composer;
  std::shared_ptr<api::Texture> output;
  orsane_app::AppFlow flow{[](std::string_view, std::string_view) {}};
  std::optional<rg::RenderGraphPersistentStore> store;
  tavik_reference_frame::Mesh mesh;
  gpu_testing::TriangleTlas structures;
  std::shared_ptr<api::Buffer> positions, indices;
  bool hybrid_registered = false;
};

// One composed frame, waited for: recording, submission and the GPU's work, in seconds.
double composed_frame(Scene& scene) {
  const auto start = std::chrono::steady_clock::now();
  scene.content->streaming().update();
  auto composed = scene.composer->compose({std::move(*scene.store), scene.output, nullptr, nullptr}, scene.flow);
  if (!composed) return -1.0;
  composed->fence->wait();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  scene.store.emplace(std::move(composed->store));
  if (!scene.composer->finish(scene.flow, scene.output)) return -1.0;
  return seconds;
}

// Streams the default scene in and gathers its triangles for the floor; an
// error message, or empty.
std::string load(tavik_bench::Gpu& g, Scene& scene) {
  api::Device& device = *g.devices[0];
  auto cooked_store =
      tavik_cook::CookedStore::open(scene.store_root.path(), tavik_cook::CookedStore::Mode::OpenOrCreate);
  if (!cooked_store) return "the scene store could not be opened";
  if (auto cooked = tavik_scene_cook::cook_default_scene(*cooked_store); !cooked) return cooked.error().message;
  auto streaming = std::make_shared<tavik_streaming_system::StreamingSystem>(
      tavik_streaming_system::StreamingSystemDesc{{scene.store_root.path()}, false});
  if (auto recipe = orsane_app::set_program_build_recipe(*streaming); !recipe) return recipe.error();
  auto content = orsane_app::SceneContent::create(g.devices[0], *g.database.database, std::move(streaming),
                                                  {std::string(tavik_scene_cook::kWorldName), {}});
  if (!content) return content.error();
  scene.content = std::move(*content);
  scene.composer.emplace(orsane_app::FrameComposerDesc{g.devices[0], g.database.database.get(), scene.content.get(),
                                                       std::nullopt, std::nullopt, false});
  scene.output = orsane_app::FrameComposer::create_output(device, kWidth, kHeight, true);
  scene.store.emplace(device);
  scene.flow.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::Free));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  int settled = 0;
  while (settled < 2 && std::chrono::steady_clock::now() < deadline) {
    if (composed_frame(scene) < 0.0) return "a frame could not be composed";
    settled = scene.content->ready(true) ? settled + 1 : 0;
  }
  if (settled < 2) return "the default scene did not load within the deadline";

  auto gathered = orsane_program::testing::gather_world_geometry(
      device, orsane_program::testing::world_mesh_instances(scene.content->world()));
  scene.mesh = std::move(gathered.mesh);
  if (scene.mesh.triangle_count() == 0) return "the default scene shows no triangles";
  std::vector<gpu_testing::Triangle> triangles;
  for (std::size_t i = 0; i + 2 < scene.mesh.indices.size(); i += 3) {
    gpu_testing::Triangle& t = triangles.emplace_back();
    for (std::size_t corner = 0; corner < 3; ++corner) {
      const auto& p = scene.mesh.positions[scene.mesh.indices[i + corner]];
      t[corner] = glm::vec3(p[0], p[1], p[2]);
    }
  }
  scene.structures = gpu_testing::build_triangle_tlas(device, triangles, "bench scene");
  scene.positions =
      device.create_buffer_with_data("bench scene positions", {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage},
                                     std::as_bytes(std::span(scene.mesh.positions)));
  scene.indices = device.create_buffer_with_data("bench scene indices",
                                                 {api::MemoryLocation::GpuOnly, api::BufferUsage::IndexBuffer},
                                                 std::as_bytes(std::span(scene.mesh.indices)));
  return {};
}

// The floor's frame: the primary-ray kernel and the draw, in one graph.
double floor_frame(tavik_bench::Gpu& g, Scene& scene) {
  api::Device& device = *g.devices[0];
  const tavik_camera::Camera& camera = scene.composer->camera();
  rg::RenderGraph graph(std::move(*scene.store));
  const rg::MutRenderGraphHandle tlas = graph.import_top_level(scene.structures.tlas);
  const auto target = [&](const char* name, api::TextureFormat format, api::TextureUsage usage) {
    return graph.create_texture(name,
                                rg::TextureDesc::create(rg::TextureDimension::d2(kWidth, kHeight), format, usage));
  };
  const rg::RenderGraphTexture hits = target("Floor hit distance", api::TextureFormat::R16Sfloat,
                                             api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED);
  const glm::vec3 eye(camera.current.position);
  const FloorConstants constants{camera.current.clip_to_world, {eye.x, eye.y, eye.z}, kWidth, kHeight};
  rg::PassBuilder(graph, "Primary ray floor")
      .constants(constants)
      .read(tlas)
      .write(hits)
      .dispatch(g.database.database->get_pipeline_with_features("bench-primary-ray-floor",
                                                                tavik_shader_database::ShaderFeatureFlags::RayQuery),
                (kWidth + 7) / 8, (kHeight + 7) / 8, 1);

  const rg::RenderGraphTexture visibility = target("Floor visibility", api::TextureFormat::R16g16b16a16Uint,
                                                   api::TextureUsage::SAMPLED | api::TextureUsage::RENDER_TARGET);
  const rg::RenderGraphTexture depth =
      target("Floor depth", api::TextureFormat::D32Float, api::TextureUsage::SAMPLED | api::TextureUsage::DEPTH);
  const std::vector<std::uint32_t> command{0, static_cast<std::uint32_t>(scene.mesh.indices.size()), 1, 0, 0, 0};
  const rg::RenderGraphBuffer commands = graph.create_buffer_from_data(
      "Floor command", api::MemoryLocation::GpuOnly, api::BufferUsage::IndirectArgs, std::span(command));
  const glm::mat4 identity(1.0f);
  const rg::RenderGraphBuffer transforms =
      graph.create_buffer_from_data("Floor transforms", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                    std::span<const float>(&identity[0][0], 16));
  const rg::RenderGraphBuffer positions = graph.import_buffer(scene.positions);
  const rg::RenderGraphBuffer indices = graph.import_buffer(scene.indices);
  rg::IndirectDrawEntry entry;
  entry.pipeline = g.database.database->get_pipeline_with_raster_permutation("bench-vbuffer-floor", 0);
  entry.argument_buffer = commands.handle.current();
  std::vector<rg::IndirectDrawEntry> entries;
  entries.push_back(std::move(entry));
  std::array<std::byte, 64> matrix{};
  std::memcpy(matrix.data(), &camera.current.world_to_clip, 64);
  rg::PassBuilder(graph, "Floor visibility pass")
      .constant_bytes(std::span<const std::byte>(matrix))
      .read(transforms)
      .read(positions)
      .into_render_pass()
      .render_target(visibility, api::LoadOp::Clear, api::StoreOp::Store)
      .depth_stencil(depth, api::LoadOp::Clear, api::StoreOp::Store, 0, api::LoadOp::Discard, api::StoreOp::Discard)
      .draw_indexed_indirect(rg::IndexFormat::U32, indices, 0, std::move(entries));
  return tavik_bench::timed_frame(device, rg::compile(std::move(graph), hits, visibility), scene.store);
}

// The world reads the meshlet toggle when it is made and at every frame: it
// holds for one world, over its loading and over each of its frames.
class ClusterPath {
 public:
  explicit ClusterPath(bool on) : was_(tavik_scene_runtime::world::kClusterPath.get()) {
    tavik_scene_runtime::world::kClusterPath.set(on);
  }
  ~ClusterPath() { tavik_scene_runtime::world::kClusterPath.set(was_); }
  ClusterPath(const ClusterPath&) = delete;
  ClusterPath& operator=(const ClusterPath&) = delete;

 private:
  bool was_;
};

// The meshlet form's two worlds of the benchmark scene, each made and drawn
// with its toggle; the first error of their loading, or empty.
struct BenchmarkScenes {
  tavik_bench::BenchmarkScene classical;
  tavik_bench::BenchmarkScene meshlet;
  std::string error;
};

// The camera is held where the program's frame 10 of fixed 60 Hz timing
// looks, the view the program's meshlet test compares with the classical
// frame. The warm-up frames compile the pipelines, fill the histories and let
// the meshlet world stream the cluster pages its view asks for.
constexpr double kHeldAtSeconds = 10.0 / 60.0;
constexpr int kWarmUpFrames = 8;

// One of `scene`'s frames, composed and waited for, with the meshlet toggle
// of its world; in seconds, negative when it could not be composed.
double scene_frame(tavik_bench::BenchmarkScene& scene, bool meshlet) {
  const ClusterPath cluster_path(meshlet);
  const auto start = std::chrono::steady_clock::now();
  if (!scene.frame()) return -1.0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void meshlet_against_classical(benchmark::State& state, tavik_bench::Gpu& g) {
  static BenchmarkScenes* const scenes = [&g] {
    auto* made = new BenchmarkScenes;
    for (const bool meshlet : {false, true}) {
      const ClusterPath cluster_path(meshlet);
      tavik_bench::BenchmarkScene& scene = meshlet ? made->meshlet : made->classical;
      std::string error = scene.load(g, kWidth, kHeight);
      if (error.empty() &&
          !scene.hold(tavik_bench::BenchmarkKind::RayTracingInline, tavik_bench::RenderMode::Inline, kHeldAtSeconds)) {
        error = "the scene has no benchmark sequence";
      }
      if (made->error.empty()) made->error = std::move(error);
    }
    for (int frame = 0; frame < kWarmUpFrames && made->error.empty(); ++frame) {
      if (scene_frame(made->classical, false) < 0.0 || scene_frame(made->meshlet, true) < 0.0) {
        made->error = "a warm-up frame could not be composed";
      }
    }
    return made;
  }();
  if (!scenes->error.empty()) {
    state.SkipWithError(scenes->error.c_str());
    return;
  }
  // The two frames in turn, so that what else the machine does weighs on both alike.
  double classical_seconds = 0;
  double meshlet_seconds = 0;
  for (auto _ : state) {
    const double classical = scene_frame(scenes->classical, false);
    const double meshlet = scene_frame(scenes->meshlet, true);
    if (classical < 0.0 || meshlet < 0.0) {
      state.SkipWithError("the frame could not be composed");
      return;
    }
    state.SetIterationTime(meshlet);
    classical_seconds += classical;
    meshlet_seconds += meshlet;
  }
  state.counters["classical_ms"] = 1e3 * classical_seconds / static_cast<double>(state.iterations());
  state.counters["over_classical"] = meshlet_seconds / classical_seconds;
}

void BM_HybridFrame(benchmark::State& state) {
  tavik_bench::Gpu* g = tavik_bench::tracing_gpu(state, "hybrid_frame_bench");
  if (g == nullptr) return;
  const auto form = static_cast<Form>(state.range(0));
  state.SetLabel(form == Form::Floor ? "floor" : form == Form::Hybrid ? "hybrid" : "meshlet");
  if (form == Form::Meshlet) {
    meshlet_against_classical(state, *g);
    return;
  }
  static Scene* const scene = new Scene;
  static const std::string loaded = [g] {
    const ClusterPath off(false);
    return load(*g, *scene);
  }();
  if (!loaded.empty()) {
    state.SkipWithError(loaded.c_str());
    return;
  }

  // The floor of the world's triangles, seen by the same camera.
  constexpr int kFloorRuns = 5;
  floor_frame(*g, *scene);  // the driver compiles the pipelines on first use
  double floor_seconds = 0;
  for (int run = 0; run < kFloorRuns; ++run) floor_seconds += floor_frame(*g, *scene);

  if (form == Form::Hybrid) {
    if (!scene->hybrid_registered) {
      scene->composer->renderers().set(std::nullopt, std::make_shared<orsane_hybrid_frame::HybridSceneRenderer>());
      scene->hybrid_registered = true;
    }
    if (composed_frame(*scene) < 0.0) {  // the renderer is made, and its pipelines compiled
      state.SkipWithError("the hybrid frame could not be composed");
      return;
    }
  }
  double seconds = 0;
  for (auto _ : state) {
    const double frame = form == Form::Floor ? floor_frame(*g, *scene) : composed_frame(*scene);
    if (frame < 0.0) {
      state.SkipWithError("the frame could not be composed");
      return;
    }
    state.SetIterationTime(frame);
    seconds += frame;
  }
  const double mean = seconds / static_cast<double>(state.iterations());
  state.counters["over_floor"] = mean / (floor_seconds / kFloorRuns);
  state.counters["triangles"] = static_cast<double>(scene->mesh.triangle_count());
}

BENCHMARK(BM_HybridFrame)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
