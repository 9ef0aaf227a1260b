/*
 * Answers the scene system's calls with just enough for it to carry on, and leaves what was asked
 * in public fields that a test reads afterwards. The calls that create a mesh put a name into one
 * private map and hand out its shared key, which `mesh_name` turns back into that name. Each list
 * keeps only its own order, so the order of calls that land in different lists can't be read back.
 * Nothing here resets the records.
 */
#pragma once
// A `SceneServices` for tests: every request of the scene system is recorded
// in order, meshes are shared keys of a map of names (so the hierarchy can
// hold them), timelines count up, and skeleton states never become ready.
// Render thread only, like the world it stands in for.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik_collections/tracking_map.hpp"
#include "tavik_scene_runtime/scene_system.hpp"

namespace tavik_scene_runtime::testing {

class RecordingSceneServices final : public scene_system::SceneServices {
 public:
  struct SkeletalMesh {
    std::string name;
    bool with_timeline = false;
  };
  struct Car {
    tavik_entity::Entity entity;
    hierarchy::NodeHandle body;
    std::array<hierarchy::NodeHandle, 4> wheels;
  };
  struct ProceduralNode {
    hierarchy::MeshKey mesh;
    hierarchy::NodeHandle node;
    bool added = false;
  };

  void add_model_materials(const scene_system::StreamedModel& model) override {
    // A model without a debug name is recorded as an empty string, so the list still grows by one
    // per call.
    material_models.push_back(model.debug_name.value_or(""));
  }
  hierarchy::SharedMesh create_static_mesh(const std::string& name, const scene_system::MeshHandle&) override {
    static_meshes.push_back(name);
    return meshes_.insert(name);
  }
  hierarchy::SharedMesh create_skeletal_mesh(
      const std::string& name, const scene_system::MeshHandle&,
      const std::optional<scene_system::AnimationTimelineKey>& timeline) override {
    // Keeps only whether a timeline was passed, not which one.
    skeletal_meshes.push_back({name, timeline.has_value()});
    return meshes_.insert(name);
  }
  scene_system::AnimationTimelineKey create_skeleton_samples(const scene_system::StreamedModel&, std::uint32_t,
                                                             std::uint32_t) override {
    // The counter is read before it grows: the first call gives {1, 0}, the second {1, 1}, and
    // `timelines` then stands at 2, the number of calls.
    return scene_system::AnimationTimelineKey{{1, timelines++}};
  }
  std::shared_ptr<hierarchy::SkeletonState> skeleton_state(const scene_system::AnimationTimelineKey&) override {
    return nullptr;
  }
  std::optional<hierarchy::SharedMesh> create_procedural_mesh(const tavik_model_api::ProceduralMeshAsset&,
                                                              const scene_system::MeshHandle&) override {
    ++procedural_meshes_created;
    // The optional is always filled, so a caller's path for "no mesh" isn't exercised. Procedural
    // meshes share this one name; tell them apart by key.
    return meshes_.insert("procedural");
  }
  hierarchy::SharedMesh create_cloth_mesh(const scene_system::MeshHandle&) override {
    ++cloth_meshes_created;
    return meshes_.insert("cloth");
  }
  void add_procedural_node(const hierarchy::SharedMesh& mesh, hierarchy::NodeHandle node) override {
    procedural_nodes.push_back({mesh.key(), node, true});
  }
  void remove_procedural_node(const hierarchy::SharedMesh& mesh, hierarchy::NodeHandle node) override {
    // A removal is appended rather than erasing the earlier entry: adding and then removing a node
    // leaves two entries, `added` true and then false.
    procedural_nodes.push_back({mesh.key(), node, false});
  }
  void register_car(tavik_entity::Entity entity, const tavik_world_api::components::CarPhysicsComponent&,
                    hierarchy::NodeHandle body, const std::array<hierarchy::NodeHandle, 4>& wheels) override {
    cars.push_back({entity, body, wheels});
  }
  void remove_entity_body(tavik_entity::Entity entity) override { removed_bodies.push_back(entity); }
  // The one record that feeds back into an answer: false until `set_up_terrain` has run, or until
  // the test sets the field itself.
  bool has_terrain() const override { return terrain_set_up; }
  void set_up_terrain(const std::optional<scene_system::Cid>& material) override {
    terrain_set_up = true;
    // May be none, and `terrain_set_up` is true all the same. A second call overwrites the first.
    terrain_material = material;
  }
  void refresh_navmesh(const std::optional<scene_system::Cid>& old_navmesh,
                       const std::optional<scene_system::Cid>& new_navmesh, scene_system::StreamingContext&) override {
    navmesh_refreshes.emplace_back(old_navmesh, new_navmesh);
  }

  // The name a shared mesh was created with.
  const std::string* mesh_name(hierarchy::MeshKey key) const { return meshes_.get(key); }

  std::vector<std::string> material_models;
  std::vector<std::string> static_meshes;
  std::vector<SkeletalMesh> skeletal_meshes;
  std::uint32_t timelines = 0;
  std::uint32_t procedural_meshes_created = 0;
  std::uint32_t cloth_meshes_created = 0;
  std::vector<ProceduralNode> procedural_nodes;
  std::vector<Car> cars;
  std::vector<tavik_entity::Entity> removed_bodies;
  bool terrain_set_up = false;
  std::optional<scene_system::Cid> terrain_material;
  std::vector<std::pair<std::optional<scene_system::Cid>, std::optional<scene_system::Cid>>> navmesh_refreshes;

 private:
  tavik_collections::TrackingSlotMap<std::string> meshes_;
};

}  // namespace tavik_scene_runtime::testing
