/*
 * Turns scene and mesh lookups into plain record arrays for the world update, one output element
 * per input element and in input order. The functions share no state: each reads its arguments and
 * returns a fresh result. A stale attached node, a missing attachment or a mesh that is not
 * streamed in causes a panic instead of a skipped element, so a returned array is as long as its
 * input.
 */
#include "tavik_scene_runtime/world_update_helpers.hpp"

#include <tavik_foundation/panic.hpp>

#include "tavik_scene_runtime/mesh_data.hpp"

namespace tavik_scene_runtime::world {

std::vector<JointRecord> collect_joints(const Hierarchy& hierarchy, std::span<const NodeHandle> skeleton_attached) {
  std::vector<JointRecord> joints;
  joints.reserve(skeleton_attached.size());
  for (const NodeHandle handle : skeleton_attached) {
    // This must come before the lookup below, which uses the index alone and so cannot tell a
    // reused slot from the node the handle was made for.
    if (!hierarchy.is_live(handle)) tavik_panic("BadVersion: a skeleton-attached node is stale");
    const auto& attachment = hierarchy.node(handle.index).skeleton_attachment;
    if (!attachment) tavik_panic("a skeleton-attached node has no skeleton attachment");
    joints.push_back({attachment->state, attachment->joint, handle.index});
  }
  return joints;
}

std::vector<SpatialKeyRecord> spatial_keys(const Hierarchy& hierarchy, std::span<const NodeHandle> nodes) {
  std::vector<SpatialKeyRecord> keys;
  keys.reserve(nodes.size());
  for (const NodeHandle node : nodes) {
    const auto m = hierarchy.world_transform(node);
    // Elements 12 to 14 are the translation of a column-major matrix, so nodes are keyed by
    // position; rotation and scale do not change the key.
    keys.push_back({morton_key({m[12], m[13], m[14]}), node.index, node.version});
  }
  return keys;
}

std::vector<MeshPartRange> mesh_part_ranges(const MeshComposer& composer, const MeshDatabase& database,
                                            std::span<const MeshKey> meshes) {
  std::vector<MeshPartRange> ranges;
  ranges.reserve(meshes.size());
  for (const MeshKey mesh : meshes) {
    const MeshRuntimeData* data = composer.mesh_data(mesh);
    const MeshDatabaseEntry* entry = data ? database.get(data->database_key) : nullptr;
    const StreamedMesh* streamed = data ? database.streamed_mesh(data->database_key) : nullptr;
    // An unknown mesh leaves both pointers null, so this one test covers a miss in the composer
    // and in either database lookup.
    if (entry == nullptr || streamed == nullptr) tavik_panic("Data should be streamed in at this point");
    // The end is one past the last part: a first part of 10 with 3 streamed parts gives 10 and 13.
    ranges.push_back(
        {mesh, entry->first_part, entry->first_part + static_cast<std::uint32_t>(streamed->mesh_part_buffer.size())});
  }
  return ranges;
}

std::vector<MeshPartInstance> part_registrations(std::uint32_t first_part, const std::vector<bool>& emissive_parts,
                                                 std::uint32_t node_index, std::size_t finest_parts) {
  std::vector<MeshPartInstance> parts;
  parts.reserve(emissive_parts.size());
  for (std::size_t i = 0; i < emissive_parts.size(); ++i) {
    // The index test lets parts of the finest level emit and no others. With flags {true, false,
    // true} and finest_parts 2, part 0 is emissive and part 2 is not.
    const bool emits = emissive_parts[i] && i < finest_parts;
    parts.push_back(
        {first_part + static_cast<std::uint32_t>(i), node_index,
         GeometryInstanceFlags{emits ? GeometryInstanceFlags::EMISSIVE : GeometryInstanceFlags::NON_EMISSIVE}});
  }
  return parts;
}

std::size_t finest_level_parts(const StreamedMesh& mesh) {
  // Without a per-level table every part counts as finest; a table of {2, 1} gives 2.
  if (mesh.num_mesh_parts_per_lod.empty()) return mesh.mesh_part_buffer.size();
  return mesh.num_mesh_parts_per_lod.front();
}

std::vector<tavik_render_backend_api::GeometryFlags> cut_out_geometry_flags(
    std::span<const std::uint32_t> material_flags) {
  namespace api = tavik_render_backend_api;
  constexpr std::uint32_t kAlphaTested = 1;
  std::vector<api::GeometryFlags> flags;
  flags.reserve(material_flags.size());
  for (const std::uint32_t material : material_flags) {
    flags.push_back((material & kAlphaTested) != 0 ? api::GeometryFlags::NON_OPAQUE : api::GeometryFlags::None);
  }
  return flags;
}

}  // namespace tavik_scene_runtime::world
