/*
 * Builds the meshes and animation timelines of a model instance, choosing between the animation
 * composer and the neighbours by whether animation_ is set. With a composer, a timeline is created
 * first, and its key then ties skinned meshes, motion matching and skeleton state to it. Without
 * one, timelines and their states come from the neighbours and skeletal meshes are composed like
 * static ones. Streamed data is taken from the asset database's typed stores.
 */
#include "tavik_scene_runtime/scene_system_world.hpp"

#include <tavik_foundation/panic.hpp>

namespace tavik_scene_runtime::scene_system {

// The mesh is created before its materials are bound, because the binding takes the composed mesh.
SharedMesh WorldSceneServices::compose(const std::string& name, const MeshHandle& mesh) {
  // The mesh database takes the mesh from the store, or waits for its streamed-in event.
  SharedMesh composed = world_->mesh_composer().create_streamed_mesh(
      name, mesh.key(), tavik_asset_streamer::TypedAssetStore<StreamedMesh>::get(*streaming_->asset_database()));
  neighbours_->bind_mesh_materials(composed, mesh);
  return composed;
}

// Expects a timeline that already exists, as the playback is attached to it by key at the end. A
// missing matcher, an index out of range or data not yet streamed in ends the call quietly, and
// the timeline is left as it was.
void WorldSceneServices::add_motion_matched_character(const StreamedModel& model, std::uint32_t skeleton,
                                                      std::uint32_t animation, const AnimationTimelineKey& timeline) {
  motion_matching::WorldMotionMatching* matching = world_->neighbours().motion_matching.get();
  // Both indices are checked here because they subscript the model's vectors directly below.
  if (matching == nullptr || animation >= model.animations.size() || skeleton >= model.skeletons.size()) return;
  auto& assets = *streaming_->asset_database();
  const auto clip = tavik_asset_streamer::TypedAssetStore<tavik_model_streamer::StreamedAnimation>::get(assets).try_get(
      model.animations[animation].key());
  const auto bones = tavik_asset_streamer::TypedAssetStore<tavik_model_streamer::StreamedSkeleton>::get(assets).try_get(
      model.skeletons[skeleton].key());
  // A clip or skeleton still streaming gives no database; its character is not matched.
  if (!clip || !bones) return;
  // The sample rate is the default of a freshly built MotionMatchedCharacter, so changing that
  // default changes the rate used here.
  auto playback = matching->add_character(*world_->device(), **clip, &**bones,
                                          motion_matching::MotionMatchedCharacter{}.sample_rate);
  // The timeline plays the clip the character is matched on.
  if (playback == nullptr || animation_ == nullptr) return;
  // The lookup can give null, and a timeline may have been created without a clip. Neither
  // receives the playback, which is then dropped on return.
  if (animation_composer::AnimationTimeline* played = animation_->timeline_mut(timeline.key)) {
    if (played->animation != nullptr) played->motion_matching = std::move(playback);
  }
}

SharedMesh WorldSceneServices::create_static_mesh(const std::string& name, const MeshHandle& mesh) {
  return compose(name, mesh);
}

SharedMesh WorldSceneServices::create_skeletal_mesh(const std::string& name, const MeshHandle& mesh,
                                                    const std::optional<AnimationTimelineKey>& timeline) {
  // A skinned copy needs both a composer and a timeline to drive it; lacking either, the mesh is
  // composed as a static one.
  if (animation_ == nullptr || !timeline) return compose(name, mesh);
  // Drawn from an animated copy of its own, which the animation composer skins through the timeline.
  world::MeshComposer& meshes = world_->mesh_composer();
  SharedMesh composed = meshes.create_streamed_animated_mesh(
      name, mesh.key(), tavik_asset_streamer::TypedAssetStore<StreamedMesh>::get(*streaming_->asset_database()));
  neighbours_->bind_mesh_materials(composed, mesh);
  // Both lookups go by the composed mesh's key, so they can only follow its creation. The composer
  // needs the pair: the record of the source mesh and the animated copy that belongs to this mesh.
  const auto database_key = meshes.database_key(composed.key());
  const auto animated_key = meshes.animated_buffers(composed.key());
  TAVIK_ASSERT(database_key && animated_key, "an animated mesh has its database record and its copy");
  animation_->add_skinned_mesh(timeline->key, composed.key(), *database_key, *animated_key);
  return composed;
}

AnimationTimelineKey WorldSceneServices::create_skeleton_samples(const StreamedModel& model, std::uint32_t skeleton,
                                                                 std::uint32_t animation) {
  // skeleton_state makes the same test on animation_, so a key is resolved by the side that issued
  // it. Setting or clearing animation_ between the two calls would send the key to the other side.
  if (animation_ == nullptr) return neighbours_->create_skeleton_samples(model, skeleton, animation);
  auto& assets = *streaming_->asset_database();
  animation_composer::SkeletonRef skeleton_data;
  // An index past the end, or a skeleton not yet in the store, leaves the reference null, and the
  // timeline is still created.
  if (skeleton < model.skeletons.size()) {
    auto& store = tavik_asset_streamer::TypedAssetStore<tavik_model_streamer::StreamedSkeleton>::get(assets);
    if (const auto loaded = store.try_get(model.skeletons[skeleton].key())) {
      // The timeline gets a shared copy of its own instead of a pointer into the store's entry.
      skeleton_data = std::make_shared<const tavik_model_streamer::StreamedSkeleton>(**loaded);
    }
  }
  // An animation still streaming, or none, leaves the meshes in their bind pose.
  animation_composer::AnimationRef animation_data;
  if (animation < model.animations.size()) {
    auto& store = tavik_asset_streamer::TypedAssetStore<tavik_model_streamer::StreamedAnimation>::get(assets);
    if (const auto loaded = store.try_get(model.animations[animation].key())) {
      animation_data = std::make_shared<const tavik_model_streamer::StreamedAnimation>(**loaded);
    }
  }
  const SlotKey key = animation_->create_skeleton_samples(*world_->device(), std::nullopt, std::move(skeleton_data),
                                                          std::move(animation_data), {});
  return AnimationTimelineKey{key};
}

std::shared_ptr<hierarchy::SkeletonState> WorldSceneServices::skeleton_state(const AnimationTimelineKey& timeline) {
  if (animation_ == nullptr) return neighbours_->skeleton_state(timeline);
  return animation_->timeline_state(timeline.key);
}

}  // namespace tavik_scene_runtime::scene_system
