#pragma once
// The per-mesh material lists of a completed model: every mesh of the model
// gets its own copy of the material records its parts use, tagged with the
// mesh's runtime identifier, for the material database. Pure; the scene
// system calls it on the render thread when a model completes. A range
// outside the material list or a mesh without a runtime identifier is a
// broken invariant of the model and stops the program.

#include <tavik_foundation/panic.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace tavik_scene_runtime::scene_system {

using MeshId = std::array<std::uint8_t, 8>;

// The half-open range [first, end) of a mesh's records in the model's material list.
struct MeshMaterialRange {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  MeshId mesh_id{};
};

template <class Material>
struct MeshMaterials {
  std::vector<Material> materials;  // copies, in range order
  MeshId runtime_mesh_id{};
};

template <class Material>
std::vector<MeshMaterials<Material>> bind_mesh_materials(std::span<const MeshMaterialRange> ranges,
                                                         std::span<const Material> materials,
                                                         const std::map<MeshId, MeshId>& runtime_mesh_ids) {
  std::vector<MeshMaterials<Material>> out;
  out.reserve(ranges.size());
  for (const MeshMaterialRange& range : ranges) {
    if (range.first > range.end || range.end > materials.size()) {
      tavik_panic("a mesh's material range lies outside the model's material list");
    }
    const auto runtime = runtime_mesh_ids.find(range.mesh_id);
    if (runtime == runtime_mesh_ids.end()) tavik_panic("No runtime mesh ID was found for mesh ID");
    out.push_back({std::vector<Material>(materials.begin() + static_cast<std::ptrdiff_t>(range.first),
                                         materials.begin() + static_cast<std::ptrdiff_t>(range.end)),
                   runtime->second});
  }
  return out;
}

}  // namespace tavik_scene_runtime::scene_system
