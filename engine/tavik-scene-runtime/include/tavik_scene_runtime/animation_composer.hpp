#pragma once
// The world's animation composer: one timeline per skeleton instance the
// scene system creates, each with the skinned meshes attached to it. Every
// frame it runs each timeline's clock, decides which timelines are sampled
// again, and hands the GPU animation system the frame's sampling requests,
// bone updates and skinning work: the attached meshes are skinned into the
// two position buffers (one per frame parity) of their animated copies in
// the mesh database. The mesh composer owns those copies, as it owns every
// animated copy (skinned or simulated); the world's mesh records and the
// acceleration structures read them from there. Render thread only.

#include <tavik_animation/animation_system.hpp>
#include <tavik_animation/timeline_clock.hpp>
#include <tavik_collections/slot_map.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavik_scene_runtime/world_neighbours.hpp"

namespace tavik_scene_runtime::animation_composer {

namespace api = tavik_render_backend_api;
using tavik_collections::SlotKey;
using world::MeshDatabase;
using world::MeshKey;
using SkeletonRef = std::shared_ptr<const tavik_model_streamer::StreamedSkeleton>;
using AnimationRef = std::shared_ptr<const tavik_model_streamer::StreamedAnimation>;

// How a timeline starts: free-running unless it has a frame rate.
struct AnimationTimelineDesc {
  std::optional<float> fixed_frame_rate{};
  float time = 0;
  float speed = 1;
  // Skips the first fixed-frame advance.
  bool hold = false;
};

// The pose of a skeleton timeline as the BLAS composer reads it.
class TimelineSkeletonState final : public hierarchy::SkeletonState {
 public:
  std::optional<std::uint64_t> last_pose_update_frame() const override { return sampled_at; }
  std::optional<std::uint64_t> sampled_at;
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
  // 2: the timeline takes no part in inertialisation.
  std::uint8_t transition_request = 2;
  AnimationRef animation{};
  SkeletonRef skeleton{};
  std::shared_ptr<tavik_animation::SkeletonSample> skeleton_sample{};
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
  // `time_scale` answers the global speed every clock advance is multiplied by.
  explicit AnimationComposer(std::function<float()> time_scale = [] { return 1.0f; })
      : time_scale_(std::move(time_scale)) {}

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
  // The animated copy a skinned mesh is skinned into; none for a mesh no timeline skins.
  std::optional<std::uint32_t> skinned_copy(MeshKey mesh) const;
  const AnimationTimeline* timeline(SlotKey key) const { return timelines_.get(key); }
  AnimationTimeline* timeline_mut(SlotKey key) { return timelines_.get_mut(key); }
  std::shared_ptr<TimelineSkeletonState> timeline_state(SlotKey key) const;

  std::vector<world::SkinnedMeshRecord> skinned_meshes() const override;

  // The skinning work of the latest update.
  const std::vector<tavik_animation::SkinningWork>& skinning_work() const { return skinning_; }

  // world::AnimationComposer
  void add_new_controllers(api::Device&, tavik_entity::ComponentStore&, const world::ClockContext&) override {}
  void sync_controllers(tavik_entity::ComponentStore&, const world::ClockContext&) override {}
  bool has_animated_entities() const override { return !timelines_.is_empty(); }
  std::vector<std::uint32_t> animated_node_slots(const tavik_entity::ComponentStore&) const override { return {}; }
  bool has_motion_matching() const override { return false; }
  std::vector<hierarchy::ControllerAnimationChange> controller_changes(tavik_entity::ComponentStore&,
                                                                       tavik_entity::ChangeCursor&) override {
    return {};
  }
  void update_motion_matching(api::Device&, const tavik_shader_database::ShaderPipelineSource&, api::CommandBuffer&,
                              float) override {}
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

  std::function<float()> time_scale_;
  tavik_collections::DenseSlotMap<AnimationTimeline> timelines_;
  const SkinInstance* skin_instance(MeshKey mesh) const;

  std::map<std::pair<std::uint32_t, std::uint32_t>, SlotKey> timeline_of_mesh_;
  std::vector<tavik_animation::SkinningWork> skinning_;
  // The passes' record buffers, kept between updates.
  tavik_animation::FrameRecords records_;
};

}  // namespace tavik_scene_runtime::animation_composer
