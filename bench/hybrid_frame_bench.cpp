// The hybrid renderer's frame at 320×180 over the default scene, as the
// program composes a frame outside runs, on the first Vulkan device (lavapipe
// on CI machines). The floor is the least a traced frame of the same geometry
// can cost: a hand-written kernel that traces one closest-hit ray query per
// pixel through the frame's camera, plus indexed draws into a visibility
// target with depth. It takes the instances the world's top level holds
// after the scene has loaded: each at the level of detail the world's kernel
// designated for its node, placed by the node transforms the GPU holds, with
// the world's mask of its category, along the world's spatial order, one
// bottom-level structure per distinct (mesh, level) shared by its instances
// (`top_level_differences`, the instances where it and the world's top
// level differ, must be 0). The rays, as the main view's, leave out the
// water; the draws are the parts the world's lists put in the opaque and
// cut-out stages, per listed instance in the view's frustum and not the
// water, at the level the lists draw it at (its designated one from the
// monolith's indirect draws, else its first), with the culling of their
// category. It tests no cut-outs
// (every geometry opaque, no alpha test in the draws) and culls no instance
// by occlusion: a little less and a little more than the engine's work. The
// hybrid form reports `over_floor`: its frame time (composition with its
// recording, submission and the GPU's work) divided by the floor's in the
// same process (1 is as cheap as the floor).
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
#include <map>

#include <fmt/format.h>

#include "benchmark_scene.hpp"
#include "gpu_bench_support.hpp"
#include "ground_scene.hpp"
#include "orsane_app/app_flow.hpp"
#include "orsane_app/frame_composition.hpp"
#include "orsane_app/scene_content.hpp"
#include "orsane_hybrid_frame/hybrid_scene_renderer.hpp"
#include "peers/instanced_tlas.hpp"
#include "peers/level_selection.hpp"
#include "scene_geometry.hpp"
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
  // The floor's instances and levels, as the world's top level takes them.
  tavik_bench::SceneGeometry geometry;
  tavik_bench::LevelSelection selection;
  tavik_bench::InstancedTlas structures;
  std::uint64_t top_level_differences = 0;
  // The floor's draws: every mesh's indices and positions in one buffer each,
  // a transform a drawn instance, and per culling (back faces, front faces,
  // none) its draw commands, one after another.
  std::shared_ptr<api::Buffer> positions, indices;
  std::vector<float> transforms;
  std::vector<std::uint32_t> commands;
  std::array<std::uint32_t, 3> draws_by_culling{};
  std::uint64_t raster_triangles = 0;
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

// The floor's scene, taken from the world as the last composed frame left it:
// its instances placed by the node transforms the GPU holds, each at the
// level the world's kernel designated for it, with the world's mask (the
// primary rays, as the main view's, leave out the water); one structure per
// distinct (mesh, level), shared by its instances. The draws: per instance
// the raster lists hold, in the view's frustum and not the water (drawn
// apart), each part of the level they draw it at that the world's lists put
// in the opaque or the cut-out stage, with
// the culling of the category they give it (back faces culled as authored,
// front faces for a mirrored node, none for a two-sided part). An error
// message, or empty.
std::string floor_scene(api::Device& device, Scene& scene) {
  namespace rw = tavik_scene_runtime::raster_world;
  namespace rtw = tavik_scene_runtime::ray_traced_world;
  auto& world = scene.content->world();
  const auto* traced_world = dynamic_cast<const tavik_scene_runtime::world::ComposedRayTracedWorld*>(
      world.neighbours().ray_traced_world.get());
  const auto* blases =
      dynamic_cast<const tavik_scene_runtime::world::ComposedBlases*>(world.neighbours().blas_composer.get());
  if (traced_world == nullptr || blases == nullptr || !traced_world->world().instance_set() || !world.lod_outputs() ||
      !world.transform_buffers()) {
    return "the world has no top level to take the floor's instances from";
  }
  const std::vector<std::byte> records =
      tavik_bench::read_buffer(device, traced_world->world().instance_set()->blas_instances);
  const std::vector<std::byte> levels = tavik_bench::read_buffer(device, world.lod_outputs()->selected_lod);
  const std::vector<std::byte> node_transforms = tavik_bench::read_buffer(device, world.transform_buffers()->world);
  scene.geometry = tavik_bench::read_scene_geometry(device, world);
  const std::vector<tavik_bench::SceneInstance> by_hierarchy = scene.geometry.instances;
  tavik_bench::place_by_gpu_transforms(scene.geometry, by_hierarchy, node_transforms);
  scene.selection = tavik_bench::select_levels(scene.geometry, scene.composer->camera(), levels);
  if (scene.selection.instances.empty()) return "the default scene shows no triangles";
  scene.top_level_differences =
      tavik_bench::top_level_differences(scene.selection.placed_of_slot, records, world, *blases);
  scene.structures = tavik_bench::build_instanced_tlas(device, scene.geometry, scene.selection, "hybrid bench floor");
  if (scene.structures.tlas == nullptr) return "the floor's top level holds no instance";

  std::vector<std::uint32_t> index_base, vertex_base;
  std::vector<std::uint32_t> indices;
  std::vector<float> positions;
  for (const tavik_bench::SceneMesh& mesh : scene.geometry.meshes) {
    index_base.push_back(static_cast<std::uint32_t>(indices.size()));
    vertex_base.push_back(static_cast<std::uint32_t>(positions.size() / 3));
    indices.insert(indices.end(), mesh.indices.begin(), mesh.indices.end());
    positions.insert(positions.end(), mesh.positions.begin(), mesh.positions.end());
  }
  const glm::mat4 world_to_clip = scene.composer->camera().current.world_to_clip;
  const std::uint8_t water = rtw::instance_mask(rtw::kWaterMaskCategory);
  const auto& materials = world.neighbours().material_database;
  // The nodes the raster lists hold, and whether they draw one at its
  // designated level: only the monolith's indirect draws do, and only for a
  // mesh whose levels all have the first's parts; the rest draw the first.
  std::map<std::uint32_t, bool> at_designated_level;
  if (const auto* raster = dynamic_cast<const rw::RasterWorld*>(world.neighbours().raster_world.get())) {
    for (const rw::RasterEntry& entry : raster->entries()) {
      const bool follows = entry.monolith_index_offset.has_value() && entry.lod_stride > 0;
      for (const auto& node : entry.node_slots) at_designated_level.emplace(node[0], follows);
    }
  }
  std::array<std::vector<std::uint32_t>, 3> by_culling;
  for (const tavik_bench::SelectedInstance& selected : scene.selection.instances) {
    const tavik_bench::SceneInstance& instance = scene.geometry.instances[selected.instance];
    if (selected.placed.mask == water || !tavik_bench::in_frustum(scene.geometry, instance, world_to_clip)) continue;
    const auto listed = at_designated_level.find(selected.slot);
    if (listed == at_designated_level.end()) continue;
    const tavik_bench::SelectedLevel& level = scene.selection.levels[selected.level];
    const std::uint32_t lod = listed->second ? level.lod : 0;
    const auto& streamed = *scene.geometry.meshes[level.mesh].streamed;
    const auto& mesh = world.hierarchy().node(selected.slot).mesh;
    const std::vector<std::uint32_t> flags =
        materials && mesh ? materials->material_flags(*mesh) : std::vector<std::uint32_t>{};
    const bool mirrored = world.hierarchy().mirrored(selected.slot);
    const auto drawn = static_cast<std::uint32_t>(scene.transforms.size() / 16);
    bool any = false;
    // As the world's lists take them: part p of a level has the flags of the mesh's part p.
    for (std::uint32_t part = 0; part < streamed.num_mesh_parts_per_lod[lod]; ++part) {
      const auto& record = streamed.lodded_mesh_parts.at(streamed.lod_part_offsets.at(lod) + part);
      const rw::StageChoice choice =
          rw::choose_stage(streamed.mesh_type, part < flags.size() ? flags[part] : 0, mirrored);
      if (choice.stage != rw::RasterStage::Opaque && choice.stage != rw::RasterStage::AlphaTested) continue;
      const auto count = static_cast<std::uint32_t>(record.triangle_count * 3);
      if (count == 0 || choice.category >= by_culling.size()) continue;
      // The draw id, then the indexed draw's arguments.
      const std::array<std::uint32_t, 6> command{
          0,
          count,
          1,
          index_base[level.mesh] + static_cast<std::uint32_t>(record.index_byte_offset / 4),
          vertex_base[level.mesh] + static_cast<std::uint32_t>(record.first_vertex),
          drawn};
      by_culling[choice.category].insert(by_culling[choice.category].end(), command.begin(), command.end());
      scene.raster_triangles += count / 3;
      any = true;
    }
    if (!any) continue;
    const float* columns = &instance.world_from_local[0][0];
    scene.transforms.insert(scene.transforms.end(), columns, columns + 16);
  }
  for (std::size_t culling = 0; culling < by_culling.size(); ++culling) {
    scene.draws_by_culling[culling] = static_cast<std::uint32_t>(by_culling[culling].size() / 6);
    scene.commands.insert(scene.commands.end(), by_culling[culling].begin(), by_culling[culling].end());
  }
  if (scene.commands.empty()) return "the floor draws no part";
  scene.positions =
      device.create_buffer_with_data("bench scene positions", {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage},
                                     std::as_bytes(std::span(positions)));
  scene.indices = device.create_buffer_with_data("bench scene indices",
                                                 {api::MemoryLocation::GpuOnly, api::BufferUsage::IndexBuffer},
                                                 std::as_bytes(std::span(indices)));
  return {};
}

// Streams the default scene in and takes the floor's scene from its world;
// an error message, or empty.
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

  return floor_scene(device, scene);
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
  const rg::RenderGraphBuffer commands =
      graph.create_buffer_from_data("Floor commands", api::MemoryLocation::GpuOnly, api::BufferUsage::IndirectArgs,
                                    std::span<const std::uint32_t>(scene.commands));
  const rg::RenderGraphBuffer transforms =
      graph.create_buffer_from_data("Floor transforms", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                    std::span<const float>(scene.transforms));
  const rg::RenderGraphBuffer positions = graph.import_buffer(scene.positions);
  const rg::RenderGraphBuffer indices = graph.import_buffer(scene.indices);
  // Per culling its draws, with the pipeline of that culling.
  std::vector<rg::IndirectDrawEntry> entries;
  std::uint64_t first = 0;
  for (std::uint32_t culling = 0; culling < scene.draws_by_culling.size(); ++culling) {
    const std::uint32_t draws = scene.draws_by_culling[culling];
    if (draws == 0) continue;
    rg::IndirectDrawEntry& entry = entries.emplace_back();
    entry.pipeline = g.database.database->get_pipeline_with_raster_permutation("bench-vbuffer-floor", culling);
    entry.argument_buffer = commands.handle.current();
    entry.argument_offset = first * 24;
    entry.max_draw_count = draws;
    first += draws;
  }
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
  state.SetLabel(form == Form::Floor    ? "floor (no cut-out tests)"
                 : form == Form::Hybrid ? "hybrid, floor without cut-out tests"
                                        : "meshlet");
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

  // The floor must trace what the world's top level holds: the same nodes, each at the same level, place and mask.
  state.counters["top_level_differences"] = static_cast<double>(scene->top_level_differences);
  if (scene->top_level_differences != 0) {
    state.SkipWithError(
        fmt::format("the floor's top level differs from the world's in {} instances", scene->top_level_differences)
            .c_str());
    return;
  }

  // The floor of the world's instances, seen by the same camera.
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
  state.counters["triangles"] = static_cast<double>(scene->selection.triangles);
  state.counters["instances"] = static_cast<double>(scene->structures.instances);
  state.counters["levels"] = static_cast<double>(scene->selection.levels.size());
  state.counters["raster_triangles"] = static_cast<double>(scene->raster_triangles);
  state.counters["raster_instances"] = static_cast<double>(scene->transforms.size() / 16);
  state.counters["lod_disagreements"] = static_cast<double>(scene->selection.lod_disagreements);
}

BENCHMARK(BM_HybridFrame)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
