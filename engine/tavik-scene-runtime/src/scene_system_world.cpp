#include "tavik_scene_runtime/scene_system_world.hpp"

#include "tavik_foundation/panic.hpp"

namespace tavik_scene_runtime::scene_system {

SharedMesh WorldSceneServices::compose(const std::string& name, const MeshHandle& mesh) {
  auto& store = tavik_asset_streamer::TypedAssetStore<StreamedMesh>::get(*streaming_->asset_database());
  const auto streamed = store.try_get(mesh.key());
  // A model is built only once its whole load group, meshes included, is visible.
  TAVIK_ASSERT(streamed.has_value(), "the meshes of a built model are streamed in");
  SharedMesh composed = world_->mesh_composer().create_mesh(
      world::MeshDescription{name, std::make_shared<const StreamedMesh>(**streamed)});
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
