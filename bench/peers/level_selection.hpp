#pragma once
// The instances and levels of detail a peer of the world's top level takes,
// free of any device: every instance of a scene's geometry along the Morton
// curve the world's top level takes them in, each at the level the world's
// kernel designated for its node (or the CPU's form of that rule), with the
// world's mask of its category and its transform; and per distinct (mesh,
// level) the level's triangles. Also how far such a selection lies from the
// top level the world built. Render thread only.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "../scene_geometry.hpp"
#include "tavik_scene_runtime/world.hpp"
#include "tavik_scene_runtime/world_ray_tracing.hpp"

namespace tavik_bench {

// One (mesh, level) the selection's instances take: its parts' triangles,
// their indices made absolute (each part's first vertex added), and the part
// of each triangle. `first_slot` is the node slot of the first instance that
// took it, whose raster parts name its materials.
struct SelectedLevel {
  std::uint32_t mesh = 0;  // into `SceneGeometry::meshes`
  std::uint32_t lod = 0;
  std::uint32_t first_slot = 0;
  std::vector<std::uint32_t> indices;
  std::vector<std::uint32_t> parts;
};

// Where an instance of the world's top level is: the level its record names,
// its transform (three rows of four) and its mask.
struct PlacedLevel {
  std::uint32_t level = 0;
  std::array<float, 12> rows{};
  std::uint8_t mask = 0xFF;
};

struct SelectedInstance {
  std::uint32_t instance = 0;  // into `SceneGeometry::instances`
  std::uint32_t level = 0;     // into `LevelSelection::levels`
  std::uint32_t slot = 0;
  PlacedLevel placed;
};

struct LevelSelection {
  std::vector<SelectedLevel> levels;
  // In the order the world's top level takes them; only those with triangles.
  std::vector<SelectedInstance> instances;
  // Instances whose level the world's kernel and the CPU's rule pick differently.
  std::uint64_t lod_disagreements = 0;
  std::uint64_t triangles = 0;  // of every instance's level
  // By node slot.
  std::map<std::uint32_t, PlacedLevel> placed_of_slot;
};

// The world's transform of an instance as a top-level record holds it.
inline std::array<float, 12> instance_rows(const glm::mat4& world_from_local) {
  std::array<float, 12> rows{};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 4; ++column) rows[row * 4 + column] = world_from_local[column][row];
  }
  return rows;
}

// Each instance of `geometry` at the level the world's designation picks for
// it from `camera`, as the world's top level takes it. `engine_levels`, when
// not empty, is the level the world's kernel designated per node slot (the
// world's "Node Selected LOD Buffer"): the selection takes that level, and
// counts the instances where the CPU's rule picks another.
inline LevelSelection select_levels(const SceneGeometry& geometry, const tavik_camera::Camera& camera,
                                    std::span<const std::byte> engine_levels) {
  LevelSelection selection;
  const auto lod_constants = lod_constants_of(camera);
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> level_of;
  // The build keeps much of the order it is given, and a scattered order costs every ray.
  for (const std::uint32_t ordered : spatial_instance_order(geometry)) {
    const SceneInstance& instance = geometry.instances[ordered];
    const SceneMesh& mesh = geometry.meshes[instance.mesh];
    const auto& streamed = *mesh.streamed;
    if (streamed.num_mesh_parts_per_lod.empty() || mesh.positions.empty()) continue;
    const auto last = static_cast<std::uint32_t>(streamed.num_mesh_parts_per_lod.size() - 1);
    const std::uint32_t cpu_lod = std::min(designated_lod(geometry, instance, lod_constants), last);
    std::uint32_t lod = cpu_lod;
    if (std::size_t{instance.slot} * 4 + 4 <= engine_levels.size()) {
      std::memcpy(&lod, engine_levels.data() + std::size_t{instance.slot} * 4, 4);
      lod = std::min(lod, last);
      selection.lod_disagreements += lod != cpu_lod ? 1 : 0;
    }
    const auto [at, added] =
        level_of.try_emplace({instance.mesh, lod}, static_cast<std::uint32_t>(selection.levels.size()));
    if (added) {
      SelectedLevel& level = selection.levels.emplace_back();
      level.mesh = instance.mesh;
      level.lod = lod;
      level.first_slot = instance.slot;
      for (std::uint32_t part = 0; part < streamed.num_mesh_parts_per_lod[lod]; ++part) {
        const auto& record = streamed.lodded_mesh_parts.at(streamed.lod_part_offsets.at(lod) + part);
        const std::size_t first = record.index_byte_offset / 4;
        for (std::size_t i = first; i < first + record.triangle_count * 3 && i < mesh.indices.size(); ++i) {
          level.indices.push_back(record.first_vertex + mesh.indices[i]);
        }
        level.parts.resize(level.indices.size() / 3, part);
      }
    }
    const SelectedLevel& level = selection.levels[at->second];
    if (level.indices.empty()) continue;
    // The world's mask of its category, which the sun's rays and the main view's leave out for the water.
    const PlacedLevel placed{lod, instance_rows(instance.world_from_local),
                             tavik_scene_runtime::ray_traced_world::instance_mask(
                                 tavik_scene_runtime::ray_traced_world::mask_category(streamed.mesh_type))};
    selection.instances.push_back({ordered, at->second, instance.slot, placed});
    selection.placed_of_slot.emplace(instance.slot, placed);
    selection.triangles += level.indices.size() / 3;
  }
  return selection;
}

// The instances where the world's top level (its 64-byte records) and a
// peer's (`placed_of_slot`) differ: a node slot that only one of them holds,
// or one whose engine record names the structure of another level than the
// peer took, places it elsewhere or gives it another mask.
inline std::uint64_t top_level_differences(const std::map<std::uint32_t, PlacedLevel>& placed_of_slot,
                                           std::span<const std::byte> engine_records,
                                           const tavik_scene_runtime::world::World& world,
                                           const tavik_scene_runtime::world::ComposedBlases& blases) {
  std::uint64_t differences = 0;
  std::uint64_t shared = 0;  // active engine instances the peer also holds
  for (std::size_t at = 0; at + 64 <= engine_records.size(); at += 64) {
    std::array<float, 12> rows{};
    std::uint32_t custom = 0;
    std::uint64_t address = 0;
    std::memcpy(rows.data(), engine_records.data() + at, 48);
    std::memcpy(&custom, engine_records.data() + at + 48, 4);
    std::memcpy(&address, engine_records.data() + at + 56, 8);
    if (address == 0) continue;  // inactive: traces as nothing
    const std::uint32_t slot = custom & 0xFFFFFF;
    const auto placed = placed_of_slot.find(slot);
    if (placed == placed_of_slot.end()) {
      ++differences;
      continue;
    }
    ++shared;
    const auto& mesh = world.hierarchy().node(slot).mesh;
    const tavik_scene_runtime::blas_composer::Blas* blas = mesh ? blases.blas_of(mesh->key()) : nullptr;
    const std::uint32_t level = placed->second.level;
    const bool same_level =
        blas != nullptr && level < blas->lods.size() && blas->lods[level].bottom_level->gpu_address(false) == address;
    const auto mask = static_cast<std::uint8_t>(custom >> 24);
    differences += same_level && rows == placed->second.rows && mask == placed->second.mask ? 0 : 1;
  }
  return differences + (placed_of_slot.size() - shared);
}

}  // namespace tavik_bench
