// The raster world's incremental layout on 10,000 entries (one draw-block
// list and one node each) against a full layout of the same entries:
// - RasterFullLayout: the first entry changes, so every entry is laid out again.
// - RasterRelayoutLast: the last entry changes, so only its part of the
//   buckets and the node list is truncated and rebuilt.
// Read RasterRelayoutLast's items per second as a ratio to RasterFullLayout's.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "tavik_render_graph/testing/graph_fakes.hpp"
#include "tavik_scene_runtime/draw_block_composer.hpp"
#include "tavik_scene_runtime/raster_world.hpp"

namespace {

namespace dbc = tavik_scene_runtime::draw_block_composer;
namespace rw = tavik_scene_runtime::raster_world;

constexpr std::uint32_t kEntries = 10'000;

struct Scene {
  Scene() {
    auto streamed = std::make_shared<tavik_scene_runtime::world::StreamedMesh>();
    streamed->num_mesh_parts_per_lod = {1};
    streamed->lod_part_offsets = {0};
    streamed->lodded_mesh_parts.resize(1);
    streamed->buffers.index = std::make_shared<tavik_render_graph::testing::TestBuffer>(
        "indices", 4, tavik_render_backend_api::BufferCreateDesc{});
    for (std::uint32_t i = 0; i < kEntries; ++i) {
      meshes.push_back(mesh_keys.insert(0));
      handles.push_back(*composer.compose_draw_blocks(meshes.back(), streamed, i));
      raster.register_node(i, handles.back(), {key(i, i)});
    }
    raster.update_layout(composer);
  }
  static std::uint64_t key(std::uint32_t node, std::uint32_t round) {
    return rw::sort_key({rw::RasterStage::Opaque, round & 1}, 0, node);
  }
  // Re-registers one entry's node so that entry is the first changed one.
  void change(std::uint32_t entry, std::uint32_t round) {
    raster.register_node(entry, handles[entry], {key(entry, round)});
    raster.update_layout(composer);
  }

  tavik_collections::TrackingSlotMap<int> mesh_keys;
  std::vector<tavik_collections::TrackedKey> meshes;
  std::vector<dbc::DrawBlocksHandle> handles;
  dbc::Composer composer;
  rw::RasterWorld raster;
};

void relayout(benchmark::State& state, std::uint32_t entry) {
  Scene scene;
  std::uint32_t round = 0;
  for (auto _ : state) {
    scene.change(entry, ++round);
    benchmark::DoNotOptimize(scene.raster.draw_instance_nodes().data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RasterFullLayout(benchmark::State& state) { relayout(state, 0); }
void BM_RasterRelayoutLast(benchmark::State& state) { relayout(state, kEntries - 1); }

}  // namespace

BENCHMARK(BM_RasterFullLayout);
BENCHMARK(BM_RasterRelayoutLast);
