// One frame of the cloth pass for four 32 x 32 sheets against the same four
// solvers' steps alone, after warm-up, on the first Vulkan device (lavapipe
// on CI machines). The pass's frame is `ProceduralMeshes::update` with the
// cloths placed and uploaded: per cloth the component lookup, settings, node
// frame, one solver step of 1/60 s (as the bare solvers take), tangents,
// packing and the recording of the uploads. Reports the counter
// `update_over_steps`: the frame's CPU time divided by the bare steps' (1
// would mean the pass adds nothing to its solvers). The GPU work of each frame
// is submitted and waited for outside the timing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "gpu_bench_support.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_scene_runtime/mesh_composer.hpp"
#include "tavik_scene_runtime/mesh_database.hpp"
#include "tavik_scene_runtime/procedural_mesh_system.hpp"
#include "tavik_scene_runtime/testing/cloth_sheet.hpp"
#include "tavik_scene_runtime/world.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace world = tavik_scene_runtime::world;
namespace cloth = tavik_scene_runtime::cloth;
namespace hierarchy = tavik_scene_runtime::hierarchy;

constexpr std::uint32_t kSide = 32;
constexpr int kCloths = 4;
constexpr float kFrame = 1.0F / 60.0F;

void BM_ClothPassUpdateOverSolverSteps(benchmark::State& state) {
  tavik_bench::Gpu* g = tavik_bench::gpu("cloth_pass_bench");
  if (g == nullptr) {
    state.SkipWithError("no Vulkan device or no cooked shader database");
    return;
  }
  const std::shared_ptr<api::Device> device = g->devices[0];
  auto queue = device->graphics_queue();
  world::MeshDatabase database(device, nullptr);
  world::MeshComposer meshes(database);
  hierarchy::Hierarchy nodes;
  tavik_entity::ComponentStore components;
  tavik_scene_runtime::procedural_mesh::ProceduralMeshes system(device);
  system.attach(meshes, database);
  std::vector<hierarchy::SharedMesh> handles;
  std::vector<cloth::ClothInstanceKey> keys;
  for (int i = 0; i < kCloths; ++i) {
    const hierarchy::SharedMesh base =
        meshes.create_mesh({"sheet", tavik_scene_runtime::testing::cloth_sheet(*device, kSide, "bench sheet")});
    hierarchy::Mat4 placed = hierarchy::kIdentity;
    placed[12] = 4.0F * static_cast<float>(i);
    const hierarchy::NodeHandle node = nodes.add_node({placed, base, std::nullopt});
    handles.push_back(system.add_cloth_instance());
    system.add_node(handles.back(), node);
    keys.push_back({handles.back().key().index, handles.back().key().version});
  }
  std::uint64_t frame = 0;
  const auto run_frame = [&] {
    auto command_buffer = queue->create_command_buffer();
    meshes.update(*device, *command_buffer, frame);
    (void)nodes.mesh_update(meshes);
    world::WorldUpdateParams params;
    params.frame_index = frame++;
    const auto start = std::chrono::steady_clock::now();
    system.update(*command_buffer,
                  {.ray_tracing_context = nullptr,
                   .device = device,
                   .queue = queue,
                   .queue_mutex = nullptr,
                   .shaders = g->database.database.get()},
                  world::TransformBuffers{}, nullptr, nodes, components, kFrame, params, world::ClockContext{});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    queue->submit(std::move(list), {})->wait();
    return seconds;
  };
  const auto all_uploaded = [&] {
    for (const cloth::ClothInstanceKey key : keys) {
      const cloth::ClothInstance* instance = system.cloth_pass().instance(key);
      if (instance == nullptr || !instance->uploaded) return false;
    }
    return true;
  };
  for (int warm = 0; warm < 20 && !all_uploaded(); ++warm) (void)run_frame();
  if (!all_uploaded()) {
    state.SkipWithError("the cloths were never uploaded");
    return;
  }
  for (int warm = 0; warm < 3; ++warm) (void)run_frame();
  // The bare solvers: the pass's own, copied as they stand, stepped as the pass steps them.
  std::vector<tavik_cloth::ClothSolver> solvers;
  for (const cloth::ClothInstanceKey key : keys) solvers.push_back(system.cloth_pass().instance(key)->solver);
  const auto run_steps = [&] {
    const auto start = std::chrono::steady_clock::now();
    for (tavik_cloth::ClothSolver& solver : solvers) solver.step(kFrame);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int warm = 0; warm < 3; ++warm) (void)run_steps();
  double update = 0;
  double steps = 0;
  for (auto _ : state) {
    update += run_frame();
    steps += run_steps();
  }
  state.counters["update_over_steps"] = steps > 0 ? update / steps : 0;
}
BENCHMARK(BM_ClothPassUpdateOverSolverSteps)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
