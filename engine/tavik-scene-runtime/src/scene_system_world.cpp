#include "tavik_scene_runtime/scene_system_world.hpp"

namespace tavik_scene_runtime::scene_system {

SharedMesh WorldSceneServices::compose(const std::string& name, const MeshHandle& mesh) {
  // The mesh database takes the mesh from the store, or waits for its streamed-in event.
  SharedMesh composed = world_->mesh_composer().create_streamed_mesh(
      name, mesh.key(), tavik_asset_streamer::TypedAssetStore<StreamedMesh>::get(*streaming_->asset_database()));
  neighbours_->bind_mesh_materials(composed, mesh);
  return composed;
}

SharedMesh WorldSceneServices::create_static_mesh(const std::string& name, const MeshHandle& mesh) {
  return compose(name, mesh);
}

SharedMesh WorldSceneServices::create_skeletal_mesh(const std::string& name, const MeshHandle& mesh,
                                                    const std::optional<AnimationTimelineKey>&) {
  // The animation composer skins the instance's copy through its timeline; the mesh itself is composed alike.
  return compose(name, mesh);
}

}  // namespace tavik_scene_runtime::scene_system
