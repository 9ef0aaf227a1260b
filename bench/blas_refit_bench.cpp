// Refit of a 10,000-triangle bottom-level structure against its full build,
// both through the BLAS composer and the native builder on the first Vulkan
// device (lavapipe on CI machines), after warm-up. Reports the counter
// `refit_over_build`: the refit's time divided by the build's (below 1 means
// the refit is cheaper).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "gpu_bench_support.hpp"
#include "tavik_acceleration_structures/native.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_scene_runtime/blas_composer.hpp"
#include "tavik_scene_runtime/testing/posed_skeletons.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace blas = tavik_scene_runtime::blas_composer;

// At 71 vertices a side the grid has 5,041 vertices, and index arithmetic below steps one row by
// adding kSide.
constexpr std::uint32_t kSide = 71;  // 70 x 70 quads: 9,800 triangles, with a strip to 10,000

// Builds a mesh with one level of detail holding one part, laid out as the composer reads it. The
// positions are packed as three floats a vertex and the indices as 32-bit triples.
std::shared_ptr<const blas::StreamedMesh> grid_mesh(api::Device& device) {
  auto mesh = std::make_shared<blas::StreamedMesh>();
  mesh->name = "bench grid";
  std::vector<float> positions;
  std::vector<std::uint32_t> indices;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      positions.insert(positions.end(), {float(x), float(y), std::sin(0.3F * float(x + y))});
    }
  }
  for (std::uint32_t y = 0; y + 1 < kSide; ++y) {
    for (std::uint32_t x = 0; x + 1 < kSide; ++x) {
      const std::uint32_t a = y * kSide + x;
      // Both triangles share the diagonal from a + 1 to a + kSide and wind the same way. For a = 0
      // they are (0, 1, 71) and (1, 72, 71). The loops stop one short of kSide so that a + kSide +
      // 1 stays inside the grid.
      indices.insert(indices.end(), {a, a + 1, a + kSide, a + 1, a + kSide + 1, a + kSide});
    }
  }
  while (indices.size() < 3 * 10'000) indices.insert(indices.end(), {0, 1, kSide});
  tavik_model_streamer::mesh::LoddedMeshPart part;
  // The quads give 29,400 indices and the padding repeats the first triangle 200 times, so this is
  // 30,000 / 3 = 10,000.
  part.triangle_count = indices.size() / 3;
  mesh->lodded_mesh_parts = {part};
  mesh->mesh_part_buffer = {{}};
  mesh->lod_part_offsets = {0};
  mesh->num_mesh_parts_per_lod = {1};
  mesh->lod_activation_screen_sizes = {0.5F};
  mesh->buffers.positions = device.create_buffer_with_data("bench positions", {}, std::as_bytes(std::span(positions)));
  mesh->buffers.index = device.create_buffer_with_data("bench indices", {}, std::as_bytes(std::span(indices)));
  return mesh;
}

void BM_BlasRefitOverBuild(benchmark::State& state) {
  tavik_bench::Gpu* g = tavik_bench::gpu("blas_refit_bench");
  // The null test comes first because the capability test dereferences g.
  if (g == nullptr || !g->devices[0]->capabilities().supports_inline_ray_tracing) {
    state.SkipWithError("no ray-tracing Vulkan device or no cooked shader database");
    return;
  }
  const std::shared_ptr<api::Device> device = g->devices[0];
  const auto builder = tavik_acceleration_structures::native::AccelerationStructureBuilderNativeDevice::create(*device);
  blas::BlasComposer composer(std::nullopt, device, g->database.database->get_pipeline("patch_freelist_buffer"));
  const blas::BlasKey key = composer.compose_blas(
      *builder,
      {.mesh = grid_mesh(*device), .geometry_flags = {}, .animated_instance = 0, .requires_compaction = false});
  // The settings hold a raw pointer to the builder, which therefore has to outlive every call of
  // timed. Both kinds of update share these settings, so only the request made on the key differs.
  const blas::BlasUpdateSettings settings{.compaction_budget = std::nullopt,
                                          .builder = builder.get(),
                                          .rebuild_all = false,
                                          .rebuild_instead_of_refit = false,
                                          .use_opacity_micromaps = false,
                                          .rebuild_tlas = false};
  // The instance's skeleton never poses: only the requested refits are timed.
  const tavik_scene_runtime::testing::PosedSkeletons no_skeletons;
  auto queue = device->graphics_queue();
  std::uint64_t frame = 0;
  // Requests one refit or rebuild, records it through update, then submits it and returns the
  // seconds until the queue has finished.
  const auto timed = [&](bool refit) {
    if (refit) {
      composer.refit(key);
    } else {
      composer.rebuild(key);
    }
    auto command_buffer = queue->create_command_buffer();
    // The pre-increment gives each update its own frame index, starting at 1.
    composer.update(settings, *command_buffer, no_skeletons, ++frame);
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    // The clock starts after recording, so the result covers submission and the wait but not the
    // CPU work in update.
    const auto start = std::chrono::steady_clock::now();
    queue->submit(std::move(list), {})->wait();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // Each round builds before it refits, so the first refit already has a built structure to work
  // from.
  for (int warm = 0; warm < 3; ++warm) {
    (void)timed(false);
    (void)timed(true);
  }
  double build = 0;
  double refit = 0;
  // Alternating the two means each refit follows a fresh build, and slow drift of the machine
  // falls on both sums alike.
  for (auto _ : state) {
    build += timed(false);
    refit += timed(true);
  }
  // This is a ratio of totals, not a mean of ratios: 20 ms of builds and 5 ms of refits give 0.25.
  // The test avoids dividing by zero.
  state.counters["refit_over_build"] = build > 0 ? refit / build : 0;
}
// The fixed count gives ten builds and ten refits. The library's own time column covers both
// together with their recording, so the counter is the figure to compare.
BENCHMARK(BM_BlasRefitOverBuild)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
