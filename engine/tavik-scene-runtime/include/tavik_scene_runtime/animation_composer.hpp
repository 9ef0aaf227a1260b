#pragma once
// The world's animation composer: one timeline per skeleton instance the
// scene system creates, each with the skinned meshes attached to it, and one
// per animation controller component of the entity store (a node timeline,
// whose sampled channels move the controller's nodes). Every
// frame it runs each timeline's clock, decides which timelines are sampled
// again, and hands the GPU animation system the frame's sampling requests,
// pose blends of switched clips, bone updates and skinning work: the attached
// meshes are skinned into the
// two position buffers (one per frame parity) of their animated copies in
// the mesh database. The mesh composer owns those copies, as it owns every
// animated copy (skinned or simulated); the world's mesh records and the
// acceleration structures read them from there. Render thread only.

#include <tavik_animation/animation_system.hpp>
#include <tavik_animation/timeline_clock.hpp>
#include <tavik_collections/keep_alive_queue.hpp>
#include <tavik_collections/slot_map.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavik_scene_runtime/scene_components.hpp"
#include "tavik_scene_runtime/world_neighbours.hpp"

namespace tavik_scene_runtime::animation_composer {

namespace api = tavik_render_backend_api;
using tavik_collections::SlotKey;
using world::MeshDatabase;
using world::MeshKey;
using SkeletonRef = std::shared_ptr<const tavik_model_streamer::StreamedSkeleton>;
using AnimationRef = std::shared_ptr<const tavik_model_streamer::StreamedAnimation>;
using AnimationHandle = tavik_asset_streamer::AssetHandle<tavik_model_streamer::StreamedAnimation>;
// Answers a streamed animation; null while it streams.
using AnimationSource = std::function<AnimationRef(const AnimationHandle&)>;

// How a timeline starts: free-running unless it has a frame rate.
struct AnimationTimelineDesc {
  std::optional<float> fixed_frame_rate{};
  float time = 0;
  float speed = 1;
  // Skips the first fixed-frame advance.
  bool hold = false;
};

// The pose of a skeleton timeline as the BLAS composer reads it, and the
// sample whose bones the nodes attached to the skeleton take.
class TimelineSkeletonState final : public hierarchy::SkeletonState {
 public:
  std::optional<std::uint64_t> last_pose_update_frame() const override { return sampled_at; }
  std::optional<std::uint64_t> sampled_at;
  std::shared_ptr<tavik_animation::SkeletonSample> sample;
};

// A skinned mesh of a skeleton timeline: pending until its mesh has streamed
// in and its animated copy exists, then filled with the buffers skinning
// reads and writes.
struct SkinInstance {
  std::uint32_t database_key = 0;
  std::uint32_t animated_key = 0;
  std::uint64_t references = 0;
  bool filled = false;
  bool initialised = false;
  tavik_animation::SkinningWork work{};  // its output is chosen per frame
  std::array<std::shared_ptr<api::Buffer>, 2> outputs{};
};

struct AnimationTimeline {
  tavik_animation::TimelineClock clock{};
  std::optional<std::uint64_t> paused_from{};
  std::optional<float> last_sample_time{};
  // 2: the timeline takes no part in inertialisation; 1: a switch asks for
  // a blend this frame; 0: a blend runs.
  std::uint8_t transition_request = 2;
  // The pose blend of a clip switch (`switch_animation`): its state on the
  // GPU (made at the first switch), seconds since the switch, its half-life,
  // and the mode of its later frames.
  std::shared_ptr<tavik_animation::AnimationSample> inertialization_start{};
  float transition_elapsed = 0;
  float transition_param = 0;
  std::uint8_t transition_mode = 0;
  // The clip a switch left and the time it was last sampled at: sampled once
  // more into the start pose, so the blend starts from the pose shown.
  AnimationRef left_animation{};
  float left_time = 0;
  AnimationRef animation{};
  SkeletonRef skeleton{};
  // Null for a node timeline.
  std::shared_ptr<tavik_animation::SkeletonSample> skeleton_sample{};
  // A node timeline's: the controller's animation, taken in once it has
  // streamed in, and the sample made for it then.
  std::optional<AnimationHandle> animation_handle{};
  std::shared_ptr<tavik_animation::AnimationSample> animation_sample{};
  // What the controller's nodes are bound to in the hierarchy.
  std::shared_ptr<hierarchy::NodeAnimationState> node_state{};
  std::shared_ptr<TimelineSkeletonState> state = std::make_shared<TimelineSkeletonState>();
  // By mesh key, in key order.
  std::map<std::pair<std::uint32_t, std::uint32_t>, SkinInstance> skin_instances{};
  bool reset = false;
  // A motion-matched character's playback: its clock runs on the GPU, moved
  // by the matcher's decisions, and the clock here stands still.
  std::shared_ptr<tavik_animation::MotionMatchPlayback> motion_matching{};
};

class AnimationComposer final : public world::AnimationComposer {
 public:
  // Half-lives after which a blend ends.
  static constexpr float kBlendHalfLives = 16.0f;
  // The half-life of a motion-matched character's blend out of the pose it
  // showed before a jump: the offset falls to 1/16 within the 0.3 s the
  // matcher's decisions blend over.
  static constexpr float kMatchedBlendHalfLife = 0.075f;

  // `time_scale` answers the global speed every clock advance is multiplied by.
  explicit AnimationComposer(std::function<float()> time_scale = [] { return 1.0f; })
      : time_scale_(std::move(time_scale)) {}

  // Where controllers' animations are looked up; without one they never load.
  void set_animation_source(AnimationSource source) { animation_source_ = std::move(source); }
  // The node timeline of a controller's entity; null for an entity without one.
  const AnimationTimeline* animation_state(tavik_entity::Entity entity) const;
  // The nodes the controllers' sampled timelines move: each driven entity's
  // node slot with its timeline's sample and the channel addressing it.
  // Timelines not sampled yet, and channels past their sample, move nothing.
  std::vector<tavik_animation::NodeWork> node_animation_work(const tavik_entity::ComponentStore& components) const;

  // A timeline playing `animation` on `skeleton`, which must have streamed in
  // ("Skeleton must be done streaming before creating samples for it.");
  // `name` is the skeleton's. While `animation` is null or streaming, the
  // timeline's meshes keep their bind pose.
  SlotKey create_skeleton_samples(api::Device& device, const std::optional<std::string>& name, SkeletonRef skeleton,
                                  AnimationRef animation, const AnimationTimelineDesc& desc);
  // Attaches the mesh of database record `database_key`, drawn from the
  // animated copy `animated_key` (the mesh composer's), to a skeleton
  // timeline. Each attachment counts; the instance lives while one does, and
  // while its copy does.
  void add_skinned_mesh(SlotKey timeline, MeshKey mesh, std::uint32_t database_key, std::uint32_t animated_key);
  void remove_skinned_mesh(SlotKey timeline, MeshKey mesh);
  // A skeleton timeline plays `animation` from its start. A timeline that
  // shows a pose blends out of it: the offset to the new clip's pose halves
  // every `half_life` seconds (none or less: the pose jumps). The blend ends
  // once the offset is below 2^-16 of its start; skinned meshes follow the
  // blended pose. A node timeline stops the program ("This is not a skeleton
  // animation timeline.").
  void switch_animation(api::Device& device, SlotKey timeline, AnimationRef animation, float half_life);
  // The animated copy a skinned mesh is skinned into; none for a mesh no timeline skins.
  std::optional<std::uint32_t> skinned_copy(MeshKey mesh) const;
  const AnimationTimeline* timeline(SlotKey key) const { return timelines_.get(key); }
  AnimationTimeline* timeline_mut(SlotKey key) { return timelines_.get_mut(key); }
  // The skeleton timeline that plays by `playback`; null for none.
  const AnimationTimeline* timeline_playing(const tavik_animation::MotionMatchPlayback& playback) const;
  std::shared_ptr<TimelineSkeletonState> timeline_state(SlotKey key) const;

  std::vector<world::SkinnedMeshRecord> skinned_meshes() const override;

  // The skinning work of the latest update.
  const std::vector<tavik_animation::SkinningWork>& skinning_work() const { return skinning_; }

  // world::AnimationComposer
  void add_new_controllers(api::Device& device, tavik_entity::ComponentStore& components,
                           const world::ClockContext& clock) override;
  void sync_controllers(tavik_entity::ComponentStore& components, const world::ClockContext& clock) override;
  bool has_animated_entities() const override { return !timelines_.is_empty() || !removal_.empty(); }
  // Every node of a controller whose animation moves it; all of a
  // controller's nodes while its animation streams (which is logged) or when
  // it has none.
  std::vector<std::uint32_t> animated_node_slots(const tavik_entity::ComponentStore& components) const override;
  // Whether a skeleton timeline plays by a motion-matching playback.
  bool has_motion_matching() const override;
  // The controllers given a timeline since `cursor` (the log of added
  // controllers) or since the previous call, with their nodes.
  std::vector<hierarchy::ControllerAnimationChange> controller_changes(tavik_entity::ComponentStore& components,
                                                                       tavik_entity::ChangeCursor& cursor) override;
  // The motion-matching step, before the update: every skeleton timeline
  // with a playback takes part in pose blending in matched mode, so that a
  // jump the matcher makes on the GPU blends out of the pose shown before it
  // (the blend starts on the GPU too: nothing is read back). A clip switch
  // asked for this frame keeps its own blend.
  void update_motion_matching(api::Device& device, const tavik_shader_database::ShaderPipelineSource&,
                              api::CommandBuffer&, float) override;
  bool update(api::Device& device, api::ComputeCommandEncoder& compute, api::DmaCommandEncoder& dma,
              const tavik_shader_database::ShaderPipelineSource& shaders,
              std::optional<std::uint64_t> animation_start_frame, const world::ClockContext& clock,
              MeshDatabase& meshes) override;
  // A skinned mesh's instance is its animated copy's key.
  std::shared_ptr<const hierarchy::SkeletonState> skeleton_state(
      blas_composer::AnimatedInstance instance) const override;

 private:
  // Fills a pending instance once its mesh and animated buffers are in; false while it waits.
  static bool fill(SkinInstance& instance, const MeshDatabase& meshes);

  // Gives `entity` a node timeline for `controller` (none without an
  // animation), dropping any earlier one.
  void start_controller_timeline(tavik_entity::Entity entity, const AnimationControllerComponent& controller,
                                 std::uint64_t frame);
  void drop_controller_timeline(tavik_entity::Entity entity);
  // This frame's blend of a sampled skeleton timeline that takes part in
  // inertialisation, and on its switch frame the sampling of the clip it left.
  static void request_blend(AnimationTimeline& timeline, float dt, std::uint32_t mode_bit,
                            std::vector<tavik_animation::SamplingRequest>& sampling,
                            std::vector<tavik_animation::InertializationRequest>& blends);
  // A node timeline takes in its animation once it has streamed in.
  void take_in_animation(api::Device& device, AnimationTimeline& timeline) const;

  std::function<float()> time_scale_;
  AnimationSource animation_source_;
  tavik_collections::DenseSlotMap<AnimationTimeline> timelines_;
  // Controller entities and their node timelines.
  std::map<tavik_entity::Entity, SlotKey> controller_timelines_;
  // Given a timeline since the last `controller_changes`.
  std::vector<tavik_entity::Entity> rebound_;
  // Dropped timelines, taken out at the next update and kept until the
  // frames that may still read their samples have retired.
  std::vector<SlotKey> removal_;
  tavik_collections::KeepAliveQueue<AnimationTimeline> retired_{3};
  tavik_entity::ChangeCursor added_cursor_, updated_cursor_, removed_cursor_;
  const SkinInstance* skin_instance(MeshKey mesh) const;

  std::map<std::pair<std::uint32_t, std::uint32_t>, SlotKey> timeline_of_mesh_;
  std::vector<tavik_animation::SkinningWork> skinning_;
  // The passes' record buffers, kept between updates.
  tavik_animation::FrameRecords records_;
};

// The world's node passes over the composer's timelines: the nodes of the
// controllers take their sampled channels, the nodes attached to a skeleton
// its posed bones. A skeleton not posed yet moves none of its nodes. The
// composer must outlive it.
class ComposerAnimationSystem final : public world::AnimationSystem {
 public:
  explicit ComposerAnimationSystem(const AnimationComposer& composer) : composer_(composer) {}
  std::vector<std::uint32_t> apply_node_animations(api::Device& device,
                                                   const tavik_shader_database::ShaderPipelineSource& shaders,
                                                   api::ComputeCommandEncoder& compute,
                                                   const std::shared_ptr<api::Buffer>& local_transforms,
                                                   tavik_entity::ComponentStore& components) override;
  std::vector<std::uint32_t> apply_skeleton_parenting(api::Device& device,
                                                      const tavik_shader_database::ShaderPipelineSource& shaders,
                                                      api::ComputeCommandEncoder& compute,
                                                      const std::shared_ptr<api::Buffer>& local_transforms,
                                                      std::span<const world::JointRecord> joints) override;

 private:
  const AnimationComposer& composer_;
};

}  // namespace tavik_scene_runtime::animation_composer
