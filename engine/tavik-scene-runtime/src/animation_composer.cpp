/*
 * Keeps one timeline per playing animation in a keyed store and turns them all into GPU work once
 * per update. A timeline either belongs to an entity's animation controller and drives scene
 * nodes, or to a skeleton whose pose skins meshes and carries attached nodes. Changes to
 * controller components first flow into the timelines' clocks, and the clocks are then written
 * back to the components. The update advances the clocks, collects sampling, blending, bone and
 * skinning requests, and encodes them in that order. The results reach the scene afterwards
 * through the lists of node work, which skip timelines that have not been sampled yet. Dropped
 * timelines leave the lookup map at once but stay in the store until the next update.
 */
#include "tavik_scene_runtime/animation_composer.hpp"

#include <tavik_animation/inertialization_record.h>
#include <tavik_animation/settings.hpp>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_profiler/scope.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include "tavik_scene_runtime/character_motion_matching.hpp"
#include "tavik_scene_runtime/world.hpp"
#include "tavik_scene_runtime/world_update_helpers.hpp"

namespace tavik_scene_runtime::animation_composer {

namespace {

// Orders mesh keys for the maps that use them. The version takes part, so two keys with the same
// index but different versions stay separate entries.
std::pair<std::uint32_t, std::uint32_t> ordered(MeshKey key) { return {key.index, key.version}; }

// Writes a present name as Some("walk") and an absent one as None, for the labels of GPU
// resources.
std::string debug_name(const std::optional<std::string>& name) {
  return name ? fmt::format("Some(\"{}\")", *name) : std::string("None");
}

using scene_system::NodeComponent;

// Equal times, two NaNs included.
bool same_time(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

// Returns null for an entity without a controller timeline, which includes a controller without an
// animation handle and one whose timeline was just dropped, even though the store still holds that
// timeline until the next update.
const AnimationTimeline* AnimationComposer::animation_state(tavik_entity::Entity entity) const {
  const auto found = controller_timelines_.find(entity);
  return found == controller_timelines_.end() ? nullptr : timelines_.get(found->second);
}

// Replaces the entity's timeline with a fresh one that takes its clock from the component. A
// controller without an animation handle ends up with no timeline.
void AnimationComposer::start_controller_timeline(tavik_entity::Entity entity,
                                                  const AnimationControllerComponent& controller, std::uint64_t frame) {
  // Queues the old key for removal before the map entry is overwritten. Without this the old
  // timeline would stay in the store with nothing left that could find it.
  drop_controller_timeline(entity);
  if (!controller.animation_handle) return;
  AnimationTimeline timeline;
  timeline.clock.time = controller.time;
  timeline.clock.speed = controller.speed;
  timeline.clock.loop_animation = controller.loop_animation;
  // The update runs a timeline while frame < paused_from, so a controller that starts paused at
  // counter 10 gets 11: it still runs in frame 10 and stands still from frame 11 on.
  if (controller.paused) timeline.paused_from = frame + 1;
  timeline.animation_handle = controller.animation_handle;
  timeline.node_state = std::make_shared<hierarchy::NodeAnimationState>();
  controller_timelines_.insert_or_assign(entity, timelines_.insert(std::move(timeline)));
  // Lets controller_changes report the new node state even when the component itself was not newly
  // added, as after a change of animation handle.
  rebound_.push_back(entity);
}

// Forgets the entity's timeline now and leaves the destruction to the next update, which empties
// the removal list. Does nothing for an entity without a timeline.
void AnimationComposer::drop_controller_timeline(tavik_entity::Entity entity) {
  const auto found = controller_timelines_.find(entity);
  if (found == controller_timelines_.end()) return;
  removal_.push_back(found->second);
  controller_timelines_.erase(found);
}

// Called in each update for timelines without a skeleton, so an animation that is not available
// yet is asked for again until the source returns it. The animation and its sample are set
// together, so a loaded node timeline has a sample to write into.
void AnimationComposer::take_in_animation(api::Device& device, AnimationTimeline& timeline) const {
  if (timeline.animation != nullptr || !timeline.animation_handle || !animation_source_) return;
  timeline.animation = animation_source_(*timeline.animation_handle);
  if (timeline.animation == nullptr) return;
  // The channel outputs are addressed by the animation's targets, which may
  // reach past its channel count.
  const std::uint32_t outputs = std::max(timeline.animation->channel_count, timeline.animation->max_target + 1);
  // A clip with 4 channels whose highest target is 6 gets max(4, 7) = 7 outputs, so that output 6
  // exists.
  timeline.animation_sample =
      tavik_animation::AnimationSample::create(device, outputs, fmt::format("Animation sample: {}", debug_name({})));
}

// Starts a timeline for each controller added since the last call. It has its own cursor, apart
// from the one the caller passes to controller_changes, so neither reader takes additions away
// from the other.
void AnimationComposer::add_new_controllers(api::Device&, tavik_entity::ComponentStore& components,
                                            const world::ClockContext& clock) {
  for (const auto& item : components.added_since<AnimationControllerComponent>(added_cursor_)) {
    start_controller_timeline(item.entity, item.component, clock.update_counter);
  }
}

// Takes removals and edits from the components first and writes the running clocks back last. In
// the opposite order the write-back would overwrite an edit of the time or pause before it was
// read.
void AnimationComposer::sync_controllers(tavik_entity::ComponentStore& components, const world::ClockContext& clock) {
  for (const tavik_entity::Entity entity : components.removed_since<AnimationControllerComponent>(removed_cursor_)) {
    // A controller removed and added again before this call shows up as removed yet is present.
    // Its current timeline must then be kept.
    if (components.try_get<AnimationControllerComponent>(entity) == nullptr) drop_controller_timeline(entity);
  }
  for (const auto& [entity, controller] : components.updated_since<AnimationControllerComponent>(updated_cursor_)) {
    const auto found = controller_timelines_.find(entity);
    AnimationTimeline* timeline = found == controller_timelines_.end() ? nullptr : timelines_.get_mut(found->second);
    // A controller given another animation (or its first) plays it from its own clock.
    if (timeline == nullptr || timeline->animation_handle != controller.animation_handle) {
      start_controller_timeline(entity, controller, clock.update_counter);
      // The new timeline already holds the component's time, speed, loop and pause settings, so
      // nothing is left to copy.
      continue;
    }
    // A differing time is a seek. Forgetting the last sample time keeps the next update from
    // comparing the new position with the one before the jump. Written as a negated equality, the
    // test also treats a NaN time as a change.
    if (!(controller.time == timeline->clock.time)) {
      timeline->last_sample_time.reset();
      timeline->clock.time = controller.time;
    }
    // A fixed-frame clock also counts frames, which must follow the seek: 0.5 seconds at 30 frames
    // per second becomes frame 15.
    if (timeline->clock.fixed_frame) {
      timeline->clock.fixed_frame->frame = tavik_animation::saturating_frame(
          static_cast<double>(timeline->clock.time) * static_cast<double>(timeline->clock.fixed_frame->frame_rate));
    }
    timeline->clock.loop_animation = controller.loop_animation;
    timeline->clock.speed = controller.speed;
    if (!controller.paused) {
      timeline->paused_from.reset();
    } else if (!timeline->paused_from) {
      // Set just on the change from running to paused. Moving it on every edit of a paused
      // controller would let the timeline run one more frame each time.
      timeline->paused_from = clock.update_counter + 1;
    }
  }
  // The components show the running clocks. Their write-backs are this
  // composer's own changes: it reads past them.
  std::vector<std::pair<tavik_entity::Entity, AnimationControllerComponent>> written;
  // Collects the differing components first and updates them after the loop, so that the store is
  // not modified while it is being iterated.
  for (const auto& [entity, controller] : components.iter<AnimationControllerComponent>()) {
    const AnimationTimeline* timeline = animation_state(entity);
    if (timeline == nullptr) continue;
    const bool paused = timeline->paused_from.has_value();
    // Two NaN times count as equal here. Plain equality would write such a component back on every
    // call.
    if (same_time(controller.time, timeline->clock.time) && controller.paused == paused) continue;
    AnimationControllerComponent shown = controller;
    shown.time = timeline->clock.time;
    shown.paused = paused;
    written.emplace_back(entity, std::move(shown));
  }
  for (auto& [entity, shown] : written) components.update_component(entity, std::move(shown));
  // Left unread, the write-backs would come back as edits in the next call, and a clock that had
  // advanced in the meantime would be set back to the older time.
  if (!written.empty()) (void)components.updated_since<AnimationControllerComponent>(updated_cursor_);
}

// Reports, for each controller that was added or got a new timeline, its node state and the nodes
// it drives with their channels. The set merges the two sources, so an entity found in both is
// reported once.
std::vector<hierarchy::ControllerAnimationChange> AnimationComposer::controller_changes(
    tavik_entity::ComponentStore& components, tavik_entity::ChangeCursor& cursor) {
  std::set<tavik_entity::Entity> entities(rebound_.begin(), rebound_.end());
  rebound_.clear();
  for (const auto& item : components.added_since<AnimationControllerComponent>(cursor)) entities.insert(item.entity);
  std::vector<hierarchy::ControllerAnimationChange> changes;
  for (const tavik_entity::Entity entity : entities) {
    const AnimationTimeline* timeline = animation_state(entity);
    const auto* controller = components.try_get<AnimationControllerComponent>(entity);
    // An entity may have lost its controller or timeline since it was noted, or its controller may
    // have no animation. There is no node state to hand over then.
    if (timeline == nullptr || controller == nullptr) continue;
    hierarchy::ControllerAnimationChange change{timeline->node_state, {}};
    for (const auto& [driven, channel] : controller->affected_entities) {
      if (const auto* node = components.try_get<NodeComponent>(driven))
        change.targets.emplace_back(node->node, channel);
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

// Lists the nodes that controllers may move, erring towards moving: while a controller's animation
// is unavailable, all the nodes it drives are listed. A node driven by two controllers can appear
// twice.
std::vector<std::uint32_t> AnimationComposer::animated_node_slots(
    const tavik_entity::ComponentStore& components) const {
  std::vector<std::uint32_t> slots;
  for (const auto& [entity, controller] : components.iter<AnimationControllerComponent>()) {
    AnimationRef animation;
    if (controller.animation_handle) {
      // Asks the source directly rather than the timeline, which takes its animation in during the
      // update and may still be without one here.
      if (animation_source_) animation = animation_source_(*controller.animation_handle);
      if (animation == nullptr) {
        TAVIK_WARN("tavik_scene_runtime::world",
                   "Animation not streamed in during physics attach; treating its nodes as moving");
      }
    }
    for (const auto& [driven, channel] : controller.affected_entities) {
      // With the clip at hand, nodes whose channel it does not animate are left out.
      if (animation != nullptr && !animation->is_target_animated(channel)) continue;
      slots.push_back(components.get<NodeComponent>(driven).node.index);
    }
  }
  return slots;
}

// Pairs each driven node with the channel output that moves it. Call it after the update has
// sampled, since timelines without a sample contribute nothing.
std::vector<tavik_animation::NodeWork> AnimationComposer::node_animation_work(
    const tavik_entity::ComponentStore& components) const {
  std::vector<tavik_animation::NodeWork> work;
  for (const auto& [entity, key] : controller_timelines_) {
    const AnimationTimeline* timeline = timelines_.get(key);
    const auto* controller = components.try_get<AnimationControllerComponent>(entity);
    // A recorded sample frame also means that the animation sample exists, which the channel check
    // below relies on.
    if (timeline == nullptr || controller == nullptr || !timeline->state->sampled_at) continue;
    for (const auto& [driven, channel] : controller->affected_entities) {
      const auto* node = components.try_get<NodeComponent>(driven);
      // Skips driven entities without a node and channels beyond the sample's outputs: with 7
      // outputs, channel 7 is dropped.
      if (node == nullptr || channel >= timeline->animation_sample->channel_count) continue;
      work.push_back({timeline->animation_sample, nullptr, node->node.index, channel});
    }
  }
  return work;
}

// Creates a timeline for a skeleton and returns the key by which callers address it. The skeleton
// must be loaded, but the animation may be null: the timeline then stays unsampled until
// switch_animation supplies one.
SlotKey AnimationComposer::create_skeleton_samples(api::Device& device, const std::optional<std::string>& name,
                                                   SkeletonRef skeleton, AnimationRef animation,
                                                   const AnimationTimelineDesc& desc) {
  TAVIK_ASSERT(skeleton != nullptr, "Skeleton must be done streaming before creating samples for it.");
  AnimationTimeline timeline;
  timeline.skeleton_sample =
      tavik_animation::SkeletonSample::create(device, *skeleton, fmt::format("Skeleton sample: {}", debug_name(name)));
  if (desc.fixed_frame_rate) {
    const double frames = static_cast<double>(desc.time) * static_cast<double>(*desc.fixed_frame_rate);
    timeline.clock.fixed_frame =
        tavik_animation::FixedFrame{tavik_animation::saturating_frame(frames), *desc.fixed_frame_rate};
  }
  timeline.clock.time = desc.time;
  timeline.clock.speed = desc.speed;
  timeline.clock.hold_frame = desc.hold;
  // Moved from after the skeleton sample has been created, because that step still reads the
  // skeleton.
  timeline.skeleton = std::move(skeleton);
  timeline.animation = std::move(animation);
  // The shared state carries the pose buffers to outside holders, which lets
  // apply_skeleton_parenting find the pose from a joint record alone.
  timeline.state->sample = timeline.skeleton_sample;
  return timelines_.insert(std::move(timeline));
}

// Counts how often a mesh is attached to the timeline. The first call stores both keys and the
// link from mesh to timeline; later calls raise the count and ignore the keys they pass. An
// unknown timeline key stops the program.
void AnimationComposer::add_skinned_mesh(SlotKey key, MeshKey mesh, std::uint32_t database_key,
                                         std::uint32_t animated_key) {
  AnimationTimeline* timeline = timelines_.get_mut(key);
  if (timeline == nullptr) tavik_panic("no entry found for key");
  auto [entry, added] = timeline->skin_instances.try_emplace(ordered(mesh));
  if (added) {
    entry->second.database_key = database_key;
    entry->second.animated_key = animated_key;
    timeline_of_mesh_.insert_or_assign(ordered(mesh), key);
  }
  ++entry->second.references;
}

// Undoes one add_skinned_mesh. The instance and its link from mesh to timeline go together with
// the last reference.
void AnimationComposer::remove_skinned_mesh(SlotKey key, MeshKey mesh) {
  AnimationTimeline* timeline = timelines_.get_mut(key);
  if (timeline == nullptr) tavik_panic("no entry found for key");
  const auto entry = timeline->skin_instances.find(ordered(mesh));
  // The update may already have erased the instance because its copy left the database, so a
  // missing entry is no error.
  if (entry == timeline->skin_instances.end()) return;
  if (--entry->second.references > 0) return;
  timeline->skin_instances.erase(entry);
  timeline_of_mesh_.erase(ordered(mesh));
}

// Restarts the timeline at time 0 with another clip. Given a positive half-life and an already
// sampled pose, it also requests a blend, which request_blend picks up at the next sample;
// otherwise it requests none.
void AnimationComposer::switch_animation(api::Device& device, SlotKey key, AnimationRef animation, float half_life) {
  AnimationTimeline* timeline = timelines_.get_mut(key);
  if (timeline == nullptr) tavik_panic("no entry found for key");
  TAVIK_ASSERT(timeline->skeleton_sample != nullptr, "This is not a skeleton animation timeline.");
  // A second switch before the next sample finds no last sample time, so it keeps the clip and
  // time stored by the first: those belong to the pose last shown.
  if (timeline->animation != nullptr && timeline->last_sample_time && half_life > 0.0f) {
    if (timeline->inertialization_start == nullptr) {
      timeline->inertialization_start = tavik_animation::AnimationSample::create_blend_start(
          device, timeline->skeleton_sample->animation->channel_count, "Pose blend start");
    }
    timeline->left_animation = timeline->animation;
    // The time of the last sample, not the clock's, so that the blend starts from the pose that
    // was computed last.
    timeline->left_time = *timeline->last_sample_time;
    // The request is 1 while a switch waits for its first sample, 0 while a blend runs and 2 once
    // no blending is needed.
    timeline->transition_request = 1;
    timeline->transition_elapsed = 0.0f;
    timeline->transition_param = half_life;
  }
  timeline->animation = std::move(animation);
  timeline->clock.time = 0.0f;
  if (timeline->clock.fixed_frame) timeline->clock.fixed_frame->frame = 0;
  timeline->last_sample_time.reset();
  timeline->reset = true;
}

// Finds the skeleton timeline by the address of its playback object, walking through all
// timelines. Null when none plays it.
const AnimationTimeline* AnimationComposer::timeline_playing(
    const tavik_animation::MotionMatchPlayback& playback) const {
  for (const AnimationTimeline& timeline : timelines_.values()) {
    if (timeline.motion_matching.get() == &playback && timeline.skeleton_sample != nullptr) return &timeline;
  }
  return nullptr;
}

bool AnimationComposer::has_motion_matching() const {
  return std::ranges::any_of(timelines_.values(), [](const AnimationTimeline& timeline) {
    return timeline.motion_matching != nullptr && timeline.skeleton_sample != nullptr;
  });
}

// Prepares every motion-matched skeleton timeline for blending. It has to run before each update:
// request_blend uses the mode up, and sets the request to 2 when the blend has run out, which
// would end the blending.
void AnimationComposer::update_motion_matching(api::Device& device, const tavik_shader_database::ShaderPipelineSource&,
                                               api::CommandBuffer&, float) {
  for (AnimationTimeline& timeline : timelines_.values_mut()) {
    if (timeline.motion_matching == nullptr || timeline.skeleton_sample == nullptr) continue;
    if (timeline.inertialization_start == nullptr) {
      timeline.inertialization_start = tavik_animation::AnimationSample::create_blend_start(
          device, timeline.skeleton_sample->animation->channel_count, "Motion matching blend start");
    }
    // A pending switch of clip goes first and keeps its own half-life.
    if (timeline.transition_request == 1) continue;
    timeline.transition_request = 0;
    timeline.transition_mode = tavik_animation::layout::kInertializationModeMatched;
    timeline.transition_param = kMatchedBlendHalfLife;
  }
}

std::shared_ptr<TimelineSkeletonState> AnimationComposer::timeline_state(SlotKey key) const {
  const AnimationTimeline* timeline = timelines_.get(key);
  return timeline ? timeline->state : nullptr;
}

// Goes from the mesh to its timeline and from there to the instance, without a search through all
// timelines. Null if either step finds nothing.
const SkinInstance* AnimationComposer::skin_instance(MeshKey mesh) const {
  const auto owner = timeline_of_mesh_.find(ordered(mesh));
  if (owner == timeline_of_mesh_.end()) return nullptr;
  const AnimationTimeline* timeline = timelines_.get(owner->second);
  if (timeline == nullptr) return nullptr;
  const auto entry = timeline->skin_instances.find(ordered(mesh));
  return entry == timeline->skin_instances.end() ? nullptr : &entry->second;
}

std::optional<std::uint32_t> AnimationComposer::skinned_copy(MeshKey mesh) const {
  const SkinInstance* instance = skin_instance(mesh);
  return instance ? std::optional<std::uint32_t>(instance->animated_key) : std::nullopt;
}

// Searches all timelines for the instance drawn from this animated copy, because the link map is
// keyed by the source mesh instead. Null when no timeline has it.
std::shared_ptr<const hierarchy::SkeletonState> AnimationComposer::skeleton_state(
    blas_composer::AnimatedInstance instance) const {
  for (const AnimationTimeline& timeline : timelines_.values()) {
    for (const auto& [mesh, skin] : timeline.skin_instances) {
      if (skin.animated_key == instance) return timeline.state;
    }
  }
  return nullptr;
}

std::vector<world::SkinnedMeshRecord> AnimationComposer::skinned_meshes() const {
  std::vector<world::SkinnedMeshRecord> records;
  for (const AnimationTimeline& timeline : timelines_.values()) {
    // Until the skeleton's first pose its matrices hold nothing.
    if (!timeline.state->sampled_at) continue;
    for (const auto& [mesh, skin] : timeline.skin_instances)
      records.push_back({skin.animated_key, timeline.skeleton_sample});
  }
  return records;
}

// Collects the buffers that skinning needs, once both the source mesh and its animated copy are in
// the database. Until then it returns false and the update tries again next time. A streamed mesh
// that lacks one of the five source buffers stops the program.
bool AnimationComposer::fill(SkinInstance& instance, const MeshDatabase& meshes) {
  const world::StreamedMesh* mesh = meshes.streamed_mesh(instance.database_key);
  const world::AnimatedMeshBuffers* animated = meshes.mesh_buffers(instance.animated_key);
  if (mesh == nullptr || animated == nullptr) return false;
  const auto& source = mesh->buffers;
  TAVIK_ASSERT(source.positions != nullptr, "classical skin requires source position buffer");
  TAVIK_ASSERT(source.normals != nullptr, "classical skin requires source normals buffer");
  TAVIK_ASSERT(source.tangents != nullptr, "classical skin requires source tangents buffer");
  TAVIK_ASSERT(source.weights != nullptr, "A weights buffer is required for skeletal animations");
  TAVIK_ASSERT(source.joints != nullptr, "A joints buffer is required for skeletal animations");
  tavik_animation::SkinningWork& work = instance.work;
  work.source_positions = source.positions;
  work.source_normals = source.normals;
  work.source_tangents = source.tangents;
  work.weights = source.weights;
  work.joints = source.joints;
  work.output_normals = animated->normals;
  work.output_tangents = animated->tangents;
  // A position takes 12 bytes, so a buffer of 1200 bytes gives 100 vertices.
  work.vertex_count = static_cast<std::uint32_t>(source.positions->size_in_bytes() / 12);
  work.aabb_index = static_cast<std::uint32_t>(animated->aabbs.offset);
  work.joints_16_bit = source.joints_are_16_bit;
  instance.outputs = animated->positions;
  // Also tells the update that the copy did exist, so that its later absence means released and
  // not merely late.
  instance.filled = true;
  return true;
}

// Adds the blend requests for one skeleton timeline that is being sampled this frame, and moves
// its transition state on by dt.
void AnimationComposer::request_blend(AnimationTimeline& timeline, float dt, std::uint32_t mode_bit,
                                      std::vector<tavik_animation::SamplingRequest>& sampling,
                                      std::vector<tavik_animation::InertializationRequest>& blends) {
  const bool switched = timeline.transition_request == 1;
  if (switched && timeline.left_animation != nullptr) {
    // On the switch frame the clip being left is sampled once more, at its last time, into the
    // blend's start buffer.
    sampling.push_back({timeline.left_animation, timeline.inertialization_start, timeline.left_time, dt, 0.0f, true,
                        timeline.clock.loop_animation, nullptr});
  }
  timeline.left_animation.reset();
  timeline.transition_elapsed = std::max(timeline.transition_elapsed + dt, 0.0f);
  // The mode holds for one request: 2 on a switch frame, else whatever was set since the last one,
  // else 0. The mode bit is added on top, so a switch with the bit on sends 2 + 4 = 6.
  const std::uint32_t mode = switched ? 2u : timeline.transition_mode;
  timeline.transition_mode = 0;
  timeline.transition_request = 0;
  blends.push_back({.sample = timeline.skeleton_sample->animation,
                    .start = timeline.inertialization_start,
                    .playback = timeline.motion_matching,
                    .mode = mode + mode_bit,
                    .half_life = timeline.transition_param,
                    .elapsed = timeline.transition_elapsed,
                    .time_step = dt});
  // The offset has fallen below 2^-16 of its start: the sampled pose shows as it is.
  if (!(timeline.transition_elapsed < kBlendHalfLives * timeline.transition_param)) timeline.transition_request = 2;
}

bool AnimationComposer::update(api::Device& device, api::ComputeCommandEncoder& compute, api::DmaCommandEncoder& dma,
                               const tavik_shader_database::ShaderPipelineSource& shaders,
                               std::optional<std::uint64_t> animation_start_frame, const world::ClockContext& clock,
                               MeshDatabase& meshes) {
  TAVIK_PROFILE_SCOPE("tavik_scene_runtime::animation_composer::AnimationComposer::update");
  const std::uint64_t frame = clock.update_counter;
  std::vector<AnimationTimeline> removed;
  // Emptying the list while reading it keeps a key from being handled twice. The removed timelines
  // are handed to retired_ with the frame number instead of being destroyed here.
  for (const SlotKey key : std::exchange(removal_, {})) {
    if (auto timeline = timelines_.remove(key)) removed.push_back(std::move(*timeline));
  }
  (void)retired_.update(frame, std::move(removed));

  std::vector<tavik_animation::SamplingRequest> sampling;
  std::vector<tavik_animation::SkeletonUpdate> bones;
  std::vector<tavik_animation::InertializationRequest> blends;
  // A blend's switch frame samples the clip it leaves as well.
  sampling.reserve(2 * timelines_.len());
  bones.reserve(timelines_.len());
  blends.reserve(timelines_.len());
  skinning_.clear();

  // The world stops every timeline while it does not play its animations.
  const std::uint64_t global_pause = animation_start_frame ? std::numeric_limits<std::uint64_t>::max() : frame;
  // Without a clock the time step is 0, so clocks stand still while first samples can still be
  // taken.
  const float dt = clock.time != nullptr ? std::chrono::duration<float>(clock.time->delta_time()).count() : 0.0f;
  const float scale = time_scale_();
  const bool skip_repeats = kMotionMatchedRanges.get();
  const std::uint32_t blend_mode_bit = tavik_animation::animation::kInertializationModeBit.get() ? 4u : 0u;
  const bool classical_skinning = !world::kClusterPath.get();
  const std::uint32_t slot = tavik_animation::skinning_output_slot(frame);

  for (AnimationTimeline& timeline : timelines_.values_mut()) {
    const std::uint64_t pause = timeline.paused_from.value_or(global_pause);
    const bool running = frame < pause;
    const bool node_timeline = timeline.skeleton_sample == nullptr;
    if (node_timeline) take_in_animation(device, timeline);
    const bool loaded = timeline.animation != nullptr;
    const bool matched = timeline.motion_matching != nullptr;
    // A matched timeline's clock is not advanced here; its playback travels with the sampling
    // request.
    if (running && !matched) {
      std::optional<float> duration;
      if (loaded) duration = timeline.animation->duration;
      tavik_animation::advance_clock(timeline.clock, dt, scale, duration);
    }
    // A matched fixed-frame timeline moves its playback a frame at a time.
    const bool whole_frames = matched && timeline.clock.fixed_frame && timeline.clock.fixed_frame->frame_rate > 0.0f;
    // At 30 frames per second a matched fixed-frame timeline steps 1/30 second, whatever dt is.
    const float step = whole_frames ? 1.0f / timeline.clock.fixed_frame->frame_rate : dt;
    float sample_time = timeline.clock.time;
    // Repeats may be skipped only with no blend in progress, since a blend changes the shown pose
    // even while the clip stands still.
    const bool skipping = !matched && timeline.transition_request == 2 && skip_repeats;
    if (skipping && loaded)
      sample_time = tavik_animation::span_sample_time(sample_time, timeline.animation->static_ranges);
    const bool needs = tavik_animation::needs_sample(skipping, timeline.last_sample_time, sample_time);
    // Read before this frame's sample is recorded, because the choice of skinning action below
    // needs the earlier frame.
    const std::optional<std::uint64_t> previous_sample = timeline.state->sampled_at;
    const bool never_sampled = !previous_sample.has_value();
    // A loaded timeline that was never sampled is sampled even when paused, so it has a pose to
    // show.
    const bool sampled_now = loaded && ((needs && running) || never_sampled);
    if (sampled_now) {
      const auto& sample = node_timeline ? timeline.animation_sample : timeline.skeleton_sample->animation;
      sampling.push_back({timeline.animation, sample, sample_time, step, timeline.clock.speed * scale, timeline.reset,
                          timeline.clock.loop_animation, timeline.motion_matching});
      // Cleared after it has been handed over. A reset requested while the timeline was not being
      // sampled therefore waits for the next sample.
      timeline.reset = false;
      if (!node_timeline && timeline.transition_request != 2) {
        request_blend(timeline, dt, blend_mode_bit, sampling, blends);
      }
      if (!node_timeline) bones.push_back({timeline.skeleton, timeline.skeleton_sample});
      timeline.state->sampled_at = frame;
      timeline.last_sample_time = sample_time;
    }
    if (node_timeline) continue;
    // A filled instance whose copy left the database (its nodes released the mesh) goes with it.
    std::erase_if(timeline.skin_instances, [&](const auto& entry) {
      if (!entry.second.filled || meshes.mesh_buffers(entry.second.animated_key) != nullptr) return false;
      // The link goes with the instance, or skin_instance would keep looking for the mesh in this
      // timeline.
      timeline_of_mesh_.erase(entry.first);
      return true;
    });
    if (!classical_skinning) continue;
    const tavik_animation::SkinFrame skin_frame{frame, pause, needs, previous_sample};
    for (auto& [mesh, instance] : timeline.skin_instances) {
      if (!instance.filled && !fill(instance, meshes)) continue;
      // Until the skeleton's first pose its matrices hold nothing: the mesh keeps its bind pose.
      if (!timeline.state->sampled_at) continue;
      const auto action = tavik_animation::skin_action(skin_frame, instance.initialised);
      // Works on a copy, so the stored record stays a template without a pose or output slot for
      // the next frame.
      tavik_animation::SkinningWork work = instance.work;
      work.sample = timeline.skeleton_sample;
      switch (action) {
        case tavik_animation::SkinAction::None: break;
        case tavik_animation::SkinAction::Skin:
          work.output_positions = instance.outputs[slot];
          skinning_.push_back(std::move(work));
          break;
        case tavik_animation::SkinAction::SkinAndCopyToOther:
          // Both slots get the first pose; skinning both needs no ordering against a copy.
          work.output_positions = instance.outputs[slot];
          skinning_.push_back(work);
          work.output_positions = instance.outputs[slot ^ 1u];
          skinning_.push_back(std::move(work));
          instance.initialised = true;
          break;
        case tavik_animation::SkinAction::HoldCopy:
          // The pose has not changed, but this frame reads the other slot: with slot 1 current,
          // the positions are copied from slot 0 to slot 1.
          dma.copy_buffer_to_buffer(instance.outputs[slot ^ 1u], instance.outputs[slot]);
          break;
      }
    }
  }

  // The order matters: blending needs the sampled poses and start buffers, the bones are built
  // from the blended pose, and skinning uses the bones.
  tavik_animation::animation_system::sample_animations(device, shaders, compute, sampling, records_);
  tavik_animation::animation_system::inertialize_poses(device, shaders, compute, blends, records_);
  tavik_animation::animation_system::update_bones(device, shaders, compute, bones, records_);
  if (classical_skinning && !skinning_.empty()) {
    const auto& boxes = meshes.mesh_aabb_buffer();
    if (boxes == nullptr) tavik_panic("skinning needs the mesh bounding-box buffer");
    tavik_animation::animation_system::skin_vertices(device, shaders, compute, skinning_, boxes, records_);
  }
  // Blends are added only alongside a sampling request, so these three lists cover them. A frame
  // that did nothing but copy held positions returns false.
  return !sampling.empty() || !bones.empty() || !skinning_.empty();
}

namespace {
// Keeps the order of the work and any repeated nodes.
std::vector<std::uint32_t> moved_slots(std::span<const tavik_animation::NodeWork> work) {
  std::vector<std::uint32_t> slots;
  slots.reserve(work.size());
  for (const tavik_animation::NodeWork& node : work) slots.push_back(node.node);
  return slots;
}
}  // namespace

// Writes the sampled channels into the local transforms and returns the slots of the nodes
// written, so the caller knows which ones moved.
std::vector<std::uint32_t> ComposerAnimationSystem::apply_node_animations(
    api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
    api::ComputeCommandEncoder& compute, const std::shared_ptr<api::Buffer>& local_transforms,
    tavik_entity::ComponentStore& components) {
  const auto work = composer_.node_animation_work(components);
  tavik_animation::animation_system::apply_node_animations(device, shaders, compute, work, local_transforms);
  return moved_slots(work);
}

// Places nodes attached to a skeleton at their joints and returns the slots of those it wrote.
std::vector<std::uint32_t> ComposerAnimationSystem::apply_skeleton_parenting(
    api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
    api::ComputeCommandEncoder& compute, const std::shared_ptr<api::Buffer>& local_transforms,
    std::span<const world::JointRecord> joints) {
  std::vector<tavik_animation::NodeWork> work;
  work.reserve(joints.size());
  for (const world::JointRecord& joint : joints) {
    const auto* skeleton = dynamic_cast<const TimelineSkeletonState*>(joint.skeleton.get());
    // Skips skeleton states of another type and skeletons without a pose yet; their nodes keep
    // their present local transforms.
    if (skeleton == nullptr || skeleton->sample == nullptr || !skeleton->sampled_at) continue;
    // A joint index past the last bone would read outside the pose, so that node is left alone.
    if (joint.joint_index >= skeleton->sample->num_bones) continue;
    work.push_back({nullptr, skeleton->sample, joint.node_index, joint.joint_index});
  }
  tavik_animation::animation_system::apply_skeleton_parenting(device, shaders, compute, work, local_transforms);
  return moved_slots(work);
}

}  // namespace tavik_scene_runtime::animation_composer
