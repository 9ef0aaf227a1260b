// The material database's per-frame update on a recording device: the
// partial update that re-packs one moved mesh (1% of 100,000 material slots)
// against the baseline, the full rebuild that re-packs every slot. Read the
// PartialUpdate figure as a ratio to the FullRebuildBaseline one above it.

#include <benchmark/benchmark.h>

#include <vector>

#include "tavik_collections/tracking_map.hpp"
#include "tavik_material_system/material_database.hpp"
#include "tavik_material_weidlich_wilkie/runtime_material.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"

namespace {

namespace ms = tavik_material_system;
namespace api = tavik_render_backend_api;

constexpr std::uint32_t kMeshes = 100;
constexpr std::uint32_t kMaterialsPerMesh = 1000;

struct Scene {
  api::fakes::FakeDevice device;
  tavik_collections::TrackingSlotMap<int> meshes;
  std::vector<ms::MeshDataHandle> handles;
  ms::MaterialDatabase database{
      {.weidlich_wilkie = tavik_material_weidlich_wilkie::ops()}, ms::MaterialModel::WeidlichWilkie, std::nullopt};
  std::vector<ms::OffsetUpdate> all;

  Scene() {
    std::vector<ms::StreamedMaterialAsset> materials(kMaterialsPerMesh);
    for (std::uint32_t i = 0; i < kMaterialsPerMesh; ++i) {
      materials[i].name = "m" + std::to_string(i);
      materials[i].aux_u32 = 2;
      materials[i].layers[0].base_color = {0.5f, 0.25f, 0.125f, 1.0f};
      materials[i].layers[1].layer_factors = {0.2f, 1.5f, 1.0f};
    }
    for (std::uint32_t m = 0; m < kMeshes; ++m) handles.push_back(meshes.insert(static_cast<int>(m)));
    std::vector<ms::MeshMaterialsInput> inputs;
    for (const ms::MeshDataHandle& handle : handles) inputs.push_back({materials, &handle});
    database.add_model_materials(inputs);
    for (std::uint32_t m = 0; m < kMeshes; ++m) {
      all.push_back({&handles[m], m * kMaterialsPerMesh, (m + 1) * kMaterialsPerMesh});
    }
    update(all);
  }

  void update(std::span<const ms::OffsetUpdate> offsets) {
    api::DmaCommandEncoder recorder;
    database.patch_and_upload_materials({.device = &device, .recorder = &recorder, .offset_updates = offsets});
    recorder.mark_submitted();
    device.buffers.clear();
  }
};

void FullRebuildBaseline(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    // The editor's flags act for one update, as a drag of its controls sets them every frame.
    scene.database.set_editor_state({.change_flags = 0x40});
    scene.update({});
  }
  state.SetItemsProcessed(state.iterations() * kMeshes * kMaterialsPerMesh);
}
BENCHMARK(FullRebuildBaseline)->Unit(benchmark::kMillisecond);

void PartialUpdate(benchmark::State& state) {
  Scene scene;
  const ms::OffsetUpdate moved[] = {scene.all[kMeshes / 2]};
  for (auto _ : state) scene.update(moved);
  state.SetItemsProcessed(state.iterations() * kMaterialsPerMesh);
}
BENCHMARK(PartialUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
