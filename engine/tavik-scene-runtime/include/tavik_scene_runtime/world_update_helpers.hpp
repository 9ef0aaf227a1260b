#pragma once
// Per-item rules the world's update applies to its lists: the joint list of
// skeleton-attached nodes, the Z-order keys of nodes, the global mesh-part
// ranges of meshes and the part registrations of a node's mesh instance. Each
// fills one output record per input item, in input order. Render thread (they
// read the hierarchy and the mesh composer); broken invariants stop the program.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tavik_render_backend_api/geometry.hpp"
#include "tavik_scene_runtime/hierarchy.hpp"
#include "tavik_scene_runtime/mesh_composer.hpp"
#include "tavik_scene_runtime/world_geometry_instance_indices.hpp"

namespace tavik_scene_runtime::world {

struct JointRecord {
  std::shared_ptr<hierarchy::SkeletonState> skeleton;
  std::uint32_t joint_index = 0;
  std::uint32_t node_index = 0;
};
// Every handle must be current and attached to a skeleton.
std::vector<JointRecord> collect_joints(const Hierarchy& hierarchy, std::span<const NodeHandle> skeleton_attached);

struct SpatialKeyRecord {
  std::uint64_t key = 0;  // `morton_key` of the node's world translation
  std::uint32_t index = 0;
  std::uint32_t generation = 0;
};
std::vector<SpatialKeyRecord> spatial_keys(const Hierarchy& hierarchy, std::span<const NodeHandle> nodes);

struct MeshPartRange {
  MeshKey mesh;
  std::uint32_t first_part = 0;  // the mesh's first global mesh-part index
  std::uint32_t end_part = 0;    // first_part + the mesh's part count
};
// Every mesh must be composed ("Data should be streamed in at this point").
std::vector<MeshPartRange> mesh_part_ranges(const MeshComposer& composer, const MeshDatabase& database,
                                            std::span<const MeshKey> meshes);

// One per part of the material flags: NON_OPAQUE where the part's material is
// alpha tested (flag 1), so that rays see through its cut-out texels, and no
// flags (opaque) for every other part.
std::vector<tavik_render_backend_api::GeometryFlags> cut_out_geometry_flags(
    std::span<const std::uint32_t> material_flags);

// One per part: global index first_part + i, the node, EMISSIVE or NON_EMISSIVE.
// Only the first `finest_parts` parts (the finest level of detail's) may be
// EMISSIVE: the coarser levels are the same surface again, and a light
// gathered from each of them would emit once per level.
std::vector<MeshPartInstance> part_registrations(std::uint32_t first_part, const std::vector<bool>& emissive_parts,
                                                 std::uint32_t node_index, std::size_t finest_parts);
// How many leading parts of the mesh make its finest level of detail; every
// part when the mesh lists no levels.
std::size_t finest_level_parts(const StreamedMesh& mesh);

}  // namespace tavik_scene_runtime::world
