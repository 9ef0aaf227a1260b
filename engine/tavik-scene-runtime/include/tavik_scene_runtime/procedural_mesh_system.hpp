#pragma once
// The world's procedural-mesh system as far as it serves cloth: the scene
// system asks it for one instance per cloth-flagged mesh placement and tells
// it the instance's node; once the node's mesh has been composed the system
// makes the instance's animated copy of it, builds the instance's cloth in
// the cloth pass and links the node to the instance; every frame it hands the
// cloth pass the world's cloth components, colliders and wind, and runs it
// over the instances whose animated copies exist. An instance lives while the
// scene holds its handle; the update after its last handle went drops it.
// Render thread only.

#include <tavik_collections/tracking_map.hpp>
#include <tavik_render_backend_api/device.hpp>

#include <memory>
#include <optional>
#include <vector>

#include "tavik_scene_runtime/cloth_simulation.hpp"
#include "tavik_scene_runtime/world_neighbours.hpp"

namespace tavik_scene_runtime::procedural_mesh {

class ProceduralMeshes final : public world::ProceduralMeshSystem {
 public:
  explicit ProceduralMeshes(std::shared_ptr<tavik_render_backend_api::Device> device);

  // The world's mesh composer and database, which outlive this system's use.
  // Until they are given, instances wait.
  void attach(world::MeshComposer& meshes, world::MeshDatabase& database);

  // A cloth instance; it ends when the last copy of the handle is dropped.
  hierarchy::SharedMesh add_cloth_instance();
  void add_node(const hierarchy::SharedMesh& instance, hierarchy::NodeHandle node);
  void remove_node(const hierarchy::SharedMesh& instance, hierarchy::NodeHandle node);

  void update(tavik_render_backend_api::CommandBuffer& command_buffer, const world::WorldGpuContext& gpu,
              const world::TransformBuffers& transforms,
              const std::shared_ptr<tavik_render_backend_api::Buffer>& mesh_data, world::Hierarchy& hierarchy,
              tavik_entity::ComponentStore& components, float dt, const world::WorldUpdateParams& params,
              const world::ClockContext& clock) override;

  const cloth::ClothPass& cloth_pass() const { return cloth_; }
  cloth::ClothPass& cloth_pass() { return cloth_; }

 private:
  struct Instance {
    hierarchy::MeshKey key;
    std::vector<hierarchy::NodeHandle> nodes;
    std::optional<hierarchy::SharedMesh> animated;
  };
  struct NodeLink {
    std::optional<hierarchy::SharedMesh> instance;  // none: the node leaves its instance
    hierarchy::NodeHandle node;
  };
  void place_pending(world::Hierarchy& hierarchy);

  std::shared_ptr<tavik_render_backend_api::Device> device_;
  world::MeshComposer* meshes_ = nullptr;
  world::MeshDatabase* database_ = nullptr;
  tavik_collections::TrackingSlotMap<Instance> instances_;
  std::vector<hierarchy::MeshKey> keys_;
  std::vector<hierarchy::SharedMesh> pending_;
  std::vector<NodeLink> node_links_;
  cloth::ClothPass cloth_;
};

}  // namespace tavik_scene_runtime::procedural_mesh
