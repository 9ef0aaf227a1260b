#pragma once
// The world's meshes: the mesh database (every composed mesh's parts,
// level-of-detail table and local box in the global GPU arrays "Mesh Parts",
// "Mesh LOD infos" and "Mesh AABB Buffer") and the mesh composer (the runtime
// record of each mesh that model instances show, reached by its `MeshKey`).
// The scene system creates meshes through the composer; the world and the
// hierarchy look them up. Render thread only, except that a `SharedMesh` may
// be released on any thread (its entry goes at the next `update`).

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
#include "tavik_scene_runtime/world_geometry_instance_indices.hpp"

namespace tavik_scene_runtime::world {

using hierarchy::Hierarchy;
using hierarchy::MeshKey;
using hierarchy::NodeHandle;
using hierarchy::SharedMesh;
using StreamedMesh = tavik_model_streamer::mesh::StreamedMesh;

// A mesh-database entry.
struct MeshDatabaseEntry {
  std::uint32_t first_part = 0;       // first global mesh-part index
  std::uint32_t lod_info_offset = 0;  // word offset of the mesh's table in "Mesh LOD infos"
  std::uint32_t value = 0;            // the mesh's index in "Mesh AABB Buffer"
};

class MeshDatabase final : public MeshPartCounts {
 public:
  explicit MeshDatabase(std::shared_ptr<tavik_render_backend_api::Device> device);

  // Places the mesh's parts, level-of-detail table and box in the global
  // arrays; returns the key of the new entry.
  std::uint32_t insert(std::shared_ptr<const StreamedMesh> mesh);
  const MeshDatabaseEntry* get(std::uint32_t key) const;
  const StreamedMesh* streamed_mesh(std::uint32_t key) const;
  const std::vector<std::uint64_t>* part_primitive_counts(std::uint64_t key) const override;

  // Re-creates the arrays that changed since the last call.
  void upload();
  // Null until the first upload with at least one mesh.
  const std::shared_ptr<tavik_render_backend_api::Buffer>& mesh_parts_buffer() const { return mesh_parts_buffer_; }
  const std::shared_ptr<tavik_render_backend_api::Buffer>& lod_infos_buffer() const { return lod_infos_buffer_; }
  const std::shared_ptr<tavik_render_backend_api::Buffer>& mesh_aabb_buffer() const { return mesh_aabb_buffer_; }

 private:
  std::shared_ptr<tavik_render_backend_api::Device> device_;
  std::vector<MeshDatabaseEntry> entries_;
  std::vector<std::shared_ptr<const StreamedMesh>> meshes_;
  std::vector<std::array<std::uint32_t, 3>> mesh_parts_;
  std::vector<std::uint32_t> lod_infos_;
  std::vector<std::array<float, 6>> mesh_aabbs_;
  bool dirty_ = false;
  std::shared_ptr<tavik_render_backend_api::Buffer> mesh_parts_buffer_;
  std::shared_ptr<tavik_render_backend_api::Buffer> lod_infos_buffer_;
  std::shared_ptr<tavik_render_backend_api::Buffer> mesh_aabb_buffer_;
};

// The runtime record of a composed mesh.
struct MeshRuntimeData {
  std::uint32_t database_key = 0;
};

struct MeshDescription {
  std::string name;
  std::shared_ptr<const StreamedMesh> streamed;  // loaded
};

class MeshComposer final : public hierarchy::MeshDataSource {
 public:
  explicit MeshComposer(MeshDatabase& database) : database_(&database) {}

  // A new mesh; its runtime data exists from the next `update` on.
  SharedMesh create_mesh(MeshDescription description);
  // None until the mesh has been composed.
  const MeshRuntimeData* mesh_data(MeshKey key) const;
  bool has_mesh_data(MeshKey key) const override { return mesh_data(key) != nullptr; }
  // The streamed mesh of a composed mesh.
  const StreamedMesh* streamed_mesh(MeshKey key) const;
  // Composes the meshes created since the last call, drops released ones and
  // uploads the database; returns the meshes composed now.
  std::vector<SharedMesh> update();

 private:
  struct Entry {
    MeshDescription description;
    std::optional<MeshRuntimeData> data;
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
