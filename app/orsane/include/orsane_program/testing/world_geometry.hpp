#pragma once
// The geometry the world shows, gathered for the test renderer: each node
// with a streamed mesh contributes the first level of detail of its mesh,
// placed by the node's world transform, to one flat world-space mesh (the
// engine frame's `Mesh`). The streamer keeps no CPU copy of a mesh, so the
// index, position and normal buffers are read back from the GPU, once per
// distinct mesh of a gather. Render thread only.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tavik_collections/slot_map.hpp"
#include "tavik_model_streamer/mesh.hpp"
#include "tavik_reference_frame/reference_frame.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_scene_runtime/hierarchy.hpp"
#include "tavik_scene_runtime/world.hpp"

namespace orsane_program::testing {

// A node that shows a streamed mesh.
struct WorldMeshInstance {
  std::uint32_t slot = 0;
  tavik_collections::SlotKey mesh_key;
  const tavik_model_streamer::mesh::StreamedMesh* mesh = nullptr;
  tavik_scene_runtime::hierarchy::Mat4 world_from_local{};
  friend bool operator==(const WorldMeshInstance&, const WorldMeshInstance&) = default;
};

// The world's nodes with a streamed mesh, in the order of its list of nodes
// with mesh. Nodes whose mesh has not been composed yet are left out.
std::vector<WorldMeshInstance> world_mesh_instances(const tavik_scene_runtime::world::World& world);

// A mesh's buffers as read back: indices, positions and packed normals (a
// signed 10-bit x, y and z, low bits first).
struct MeshArrays {
  std::span<const std::uint32_t> indices;
  std::span<const tavik_model_streamer::Vec3> positions;
  std::span<const std::uint32_t> normals;
};

// Appends `part` of `arrays` to `out` in world space (normals by the
// transform's inverse transpose). A part that reaches past the arrays or an
// index outside the part's vertices is refused with a message naming it, and
// `out` stays as it was.
std::expected<void, std::string> append_mesh_part(tavik_reference_frame::Mesh& out, const MeshArrays& arrays,
                                                  const tavik_model_streamer::mesh::LoddedMeshPart& part,
                                                  const tavik_scene_runtime::hierarchy::Mat4& world_from_local);

struct GatheredGeometry {
  tavik_reference_frame::Mesh mesh;
  // One line per mesh that could not be used and why.
  std::vector<std::string> refused;
  // Instances left out because their mesh would take a buffer past the budget.
  std::size_t over_budget = 0;
};

// The bytes every Vulkan device lets one storage buffer binding reach: the
// gathered positions, normals and indices each stay within them.
inline constexpr std::uint64_t kGatherBudgetBytes = std::uint64_t{1} << 27;

// Whether `node` appended to `gathered` keeps each of its arrays within `budget_bytes`.
bool fits_budget(const tavik_reference_frame::Mesh& gathered, const tavik_reference_frame::Mesh& node,
                 std::uint64_t budget_bytes);

// The first level of detail of every instance's mesh in world space, in the
// instances' order; an instance whose mesh would take an array past
// `budget_bytes` is left out (and counted), later smaller ones may still fit.
GatheredGeometry gather_world_geometry(tavik_render_backend_api::Device& device,
                                       std::span<const WorldMeshInstance> instances,
                                       std::uint64_t budget_bytes = kGatherBudgetBytes);

}  // namespace orsane_program::testing
