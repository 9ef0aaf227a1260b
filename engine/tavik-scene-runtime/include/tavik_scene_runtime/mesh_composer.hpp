#pragma once
// The mesh composer: the runtime record of each mesh that model instances
// show, reached by its `MeshKey`. A record exists once the mesh database
// holds the mesh's GPU records; releasing the last `SharedMesh` gives them
// back. The scene system creates meshes through the composer; the world and
// the hierarchy look them up. Render thread only, except that a `SharedMesh`
// may be released on any thread (its entry goes at the next `update`).

#include <tavik_collections/tracking_map.hpp>
#include <tavik_model_streamer/mesh.hpp>
#include <tavik_render_backend_api/device.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_scene_runtime/hierarchy.hpp"
#include "tavik_scene_runtime/mesh_data.hpp"
#include "tavik_scene_runtime/mesh_database.hpp"

namespace tavik_scene_runtime::world {

using hierarchy::Hierarchy;
using hierarchy::MeshKey;
using hierarchy::NodeHandle;
using hierarchy::SharedMesh;

// The runtime record of a composed mesh.
struct MeshRuntimeData {
  std::uint32_t database_key = 0;
  // The animated mesh buffers of an animated copy, which its deformation writes.
  std::optional<std::uint32_t> animated_buffers;
};

struct MeshDescription {
  std::string name;
  std::shared_ptr<const StreamedMesh> streamed;  // loaded; for a streamed mesh, set when it is composed
};

class MeshComposer final : public hierarchy::MeshDataSource {
 public:
  explicit MeshComposer(MeshDatabase& database) : database_(&database) {}

  // A new mesh; its runtime data exists from the next `update` on.
  SharedMesh create_mesh(MeshDescription description);
  // A new mesh of the streaming system's store, loaded or not; its runtime
  // data exists from the update after its data arrived on.
  SharedMesh create_streamed_mesh(std::string name, const tavik_asset_streamer::AssetKey& asset, MeshStore& store);
  // The same, drawn from an animated copy that a deformation (skinning)
  // writes: vertex buffers of its own, starting as copies of the mesh's; its
  // runtime data exists from the update that made them on.
  SharedMesh create_streamed_animated_mesh(std::string name, const tavik_asset_streamer::AssetKey& asset,
                                           MeshStore& store);
  // An animated copy of the composed mesh `base`: the same streamed mesh
  // with vertex buffers of its own (starting as copies of the mesh's), which
  // a deformation writes; its runtime data exists from the update that made
  // those buffers on.
  SharedMesh create_animated_copy(const SharedMesh& base, std::string name);
  // None until the mesh has been composed.
  const MeshRuntimeData* mesh_data(MeshKey key) const;
  // The mesh database's record of a mesh, composed or not; none for an unknown key.
  std::optional<std::uint32_t> database_key(MeshKey key) const;
  // The key of the mesh database's animated buffers of an animated copy,
  // composed or not; none for a mesh drawn from its own buffers. The copy's
  // buffers go with the mesh's last handle.
  std::optional<std::uint32_t> animated_buffers(MeshKey key) const;
  bool has_mesh_data(MeshKey key) const override { return mesh_data(key) != nullptr; }
  // The streamed mesh of a composed mesh.
  const StreamedMesh* streamed_mesh(MeshKey key) const;
  // The same, shared with whoever keeps its GPU buffers in use.
  std::shared_ptr<const StreamedMesh> shared_streamed_mesh(MeshKey key) const;
  // Gives released meshes back to the database, updates it and composes the
  // meshes it holds now; returns the meshes composed in this call.
  std::vector<SharedMesh> update(tavik_render_backend_api::Device& device,
                                 tavik_render_backend_api::CommandBuffer& command_buffer, std::uint64_t frame_index);

 private:
  struct Entry {
    MeshDescription description;
    std::uint32_t database_key = 0;
    std::optional<MeshRuntimeData> data;
    std::optional<std::uint32_t> animated_buffers;
  };
  MeshDatabase* database_;
  tavik_collections::TrackingSlotMap<Entry> entries_;
  std::vector<SharedMesh> pending_;
};

// The five buffer slots A to E of a streamed mesh as bindless indices: its
// index, position, normal, tangent and first texture-coordinate buffers.
StreamedMeshSlots streamed_mesh_slots(const StreamedMesh& mesh);
// The particle-system word of a mesh of type 2: its two blend heights' bits, low word first.
std::uint64_t particle_system_properties(const StreamedMesh& mesh);

}  // namespace tavik_scene_runtime::world
