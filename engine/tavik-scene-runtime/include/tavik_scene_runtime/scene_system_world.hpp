#pragma once
// The scene system joined to a `World`: the world's component store and
// hierarchy, meshes created through the world's own mesh composer, and the
// rest of the scene system's requests (materials, skeletal timelines,
// procedural meshes, cars, terrain) forwarded to the neighbour systems the
// application supplies; navigation-mesh refreshes go to the world's own
// navmesh bookkeeping. Render thread only.

#include <memory>

#include "tavik_scene_runtime/animation_composer.hpp"
#include "tavik_scene_runtime/scene_system.hpp"
#include "tavik_scene_runtime/world.hpp"

namespace tavik_scene_runtime::scene_system {

class WorldSceneServices final : public SceneServices {
 public:
  // `world`, `streaming`, `neighbours` and `animation` outlive the services.
  // With `animation` (the world's animation composer), skeletal timelines
  // and skinned meshes are its; without, they go to the neighbours.
  WorldSceneServices(world::World& world, tavik_streaming_system::StreamingSystem& streaming, SceneServices& neighbours,
                     animation_composer::AnimationComposer* animation = nullptr)
      : world_(&world), streaming_(&streaming), neighbours_(&neighbours), animation_(animation) {}

  void add_model_materials(const StreamedModel& model) override { neighbours_->add_model_materials(model); }
  void bind_mesh_materials(const SharedMesh& mesh, const MeshHandle& asset) override {
    neighbours_->bind_mesh_materials(mesh, asset);
  }
  // Both kinds are composed by the world's mesh composer from the streamed mesh.
  SharedMesh create_static_mesh(const std::string& name, const MeshHandle& mesh) override;
  SharedMesh create_skeletal_mesh(const std::string& name, const MeshHandle& mesh,
                                  const std::optional<AnimationTimelineKey>& timeline) override;
  AnimationTimelineKey create_skeleton_samples(const StreamedModel& model, std::uint32_t skeleton,
                                               std::uint32_t animation) override;
  std::shared_ptr<hierarchy::SkeletonState> skeleton_state(const AnimationTimelineKey& timeline) override;
  std::optional<SharedMesh> create_procedural_mesh(const tavik_model_api::ProceduralMeshAsset& description,
                                                   const MeshHandle& mesh) override {
    return neighbours_->create_procedural_mesh(description, mesh);
  }
  SharedMesh create_cloth_mesh(const MeshHandle& mesh) override { return neighbours_->create_cloth_mesh(mesh); }
  void add_procedural_node(const SharedMesh& mesh, NodeHandle node) override {
    neighbours_->add_procedural_node(mesh, node);
  }
  void remove_procedural_node(const SharedMesh& mesh, NodeHandle node) override {
    neighbours_->remove_procedural_node(mesh, node);
  }
  // Cars are simulated by the world's physics composer; the neighbours hear of them too.
  void register_car(Entity entity, const tavik_world_api::components::CarPhysicsComponent& car, NodeHandle body,
                    const std::array<NodeHandle, 4>& wheels) override {
    (void)world_->neighbours().physics_composer->add_car(entity, car, body, wheels);
    neighbours_->register_car(entity, car, body, wheels);
  }
  void remove_entity_body(Entity entity) override {
    world_->neighbours().physics_composer->remove_car(entity);
    neighbours_->remove_entity_body(entity);
  }
  // Matched by the world's motion matching, when it has one, against the
  // clip's poses on the skeleton (once both have streamed in) and its
  // trajectory; the timeline then plays the clip by the match.
  void add_motion_matched_character(const StreamedModel& model, std::uint32_t skeleton, std::uint32_t animation,
                                    const AnimationTimelineKey& timeline) override;
  bool has_terrain() const override { return neighbours_->has_terrain(); }
  void set_up_terrain(const std::optional<Cid>& material) override { neighbours_->set_up_terrain(material); }
  // The world's own navmesh bookkeeping swaps the tiles.
  void refresh_navmesh(const std::optional<Cid>& old_navmesh, const std::optional<Cid>& new_navmesh,
                       StreamingContext& requests) override {
    world_->refresh_navmesh(old_navmesh, new_navmesh, requests);
  }

  // What one call of the scene system works on.
  SceneWorld scene_world() { return SceneWorld{world_->components(), world_->hierarchy(), *this}; }

 private:
  SharedMesh compose(const std::string& name, const MeshHandle& mesh);

  world::World* world_;
  tavik_streaming_system::StreamingSystem* streaming_;
  SceneServices* neighbours_;
  animation_composer::AnimationComposer* animation_;
};

}  // namespace tavik_scene_runtime::scene_system
