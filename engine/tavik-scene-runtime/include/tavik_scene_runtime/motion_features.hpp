#pragma once
// The pose features of a motion database, built on the CPU from the clip data
// the GPU samples: the clip's skeleton sampled at a time as the animation
// kernels sample it (each channel's key at or before the time, interpolated
// towards the next; the bind pose with the sampled components replaced; the
// local matrices chained along the parents), and for each feature joint its
// position and velocity in the root bone's frame. Pure functions of their
// inputs, safe from any thread.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <glm/mat4x4.hpp>

#include "tavik_model_streamer/animation_database.hpp"
#include "tavik_scene_runtime/character_controller.hpp"

namespace tavik_scene_runtime::motion_matching {

// Each bone's model-space (chained) matrix with `keys` sampled at `time`;
// without keys every bone keeps its bind pose. `bind_pose` is column-major,
// one matrix per bone; a parent at or past the bone count ends a chain.
std::vector<glm::mat4> sample_chained_pose(const tavik_model_streamer::AnimationKeys* keys,
                                           std::span<const tavik_model_streamer::Mat4> bind_pose,
                                           std::span<const std::uint32_t> parents, float time);

// The joints a pose is compared on: the skeleton's end bones (named by no
// bone as its parent) that hang from a parent, in bone order.
std::vector<std::uint32_t> feature_joints(std::span<const std::uint32_t> parents);

// The skeleton's ground bones: bones with neither parent nor children, the
// root bone (the first without a parent) excepted, in bone order. They skin
// nothing of the body: the first carries the clip's motion over the ground,
// the second the route the character is steered along.
std::vector<std::uint32_t> ground_bones(std::span<const std::uint32_t> parents);

// The bone whose motion is the clip's motion over the ground: the first
// ground bone, or the root bone in a skeleton without one; kNoParent when
// the clip does not animate it or the skeleton lacks its CPU bind pose and
// parents.
std::uint32_t motion_bone(const tavik_model_streamer::StreamedAnimation& clip,
                          const tavik_model_streamer::StreamedSkeleton& skeleton);
// The second ground bone when the clip animates it, else kNoParent.
std::uint32_t route_bone(const tavik_model_streamer::StreamedAnimation& clip,
                         const tavik_model_streamer::StreamedSkeleton& skeleton);

// Seconds between the samples of a trajectory that looks `horizon_frames`
// ahead: a third of the horizon.
float trajectory_step(std::uint32_t horizon_frames, float sample_rate);

class RootMotion;

// One bone's motion over a clip that goes on past its end as a looping clip
// does, read as a character controller's samples. Holds the clip's keys and
// the skeleton's CPU data it was made from; any thread, one at a time.
class GroundMotion {
 public:
  // `bone` below the skeleton's bone count, with its CPU bind pose and parents.
  GroundMotion(const tavik_model_streamer::StreamedAnimation& clip,
               const tavik_model_streamer::StreamedSkeleton& skeleton, std::uint32_t bone);
  ~GroundMotion();
  GroundMotion(GroundMotion&&) noexcept;
  GroundMotion& operator=(GroundMotion&&) noexcept;

  // Where the bone is and the turn it has made since its bind pose at
  // `time`, then `step`, two and three steps on: sample 0 of the state is
  // where it is, 1 to 3 where it goes.
  character_controller::CharacterControllerState ahead(float time, float step);

 private:
  std::shared_ptr<const tavik_model_streamer::AnimationKeys> keys_;
  std::shared_ptr<const std::vector<tavik_model_streamer::Mat4>> bind_pose_;
  std::shared_ptr<const std::vector<std::uint32_t>> parents_;
  std::unique_ptr<RootMotion> motion_;
  glm::mat4 to_bind_{1.0F};
};

// Per feature joint: its position (x, y, z), then its velocity (x, y, z,
// metres per second), both in the root bone's frame.
inline constexpr std::uint32_t kWordsPerJoint = 6;

// The raw pose words of `frames` database frames `1 / sample_rate` apart
// from 0 s: per frame, kWordsPerJoint words per joint of
// feature_joints(skeleton). A velocity is the change of its joint's position
// to the next frame (from the previous one at the last frame; 0 for a
// database of one frame). Empty for a skeleton without its CPU bind pose and
// parents.
std::vector<float> pose_features(const tavik_model_streamer::StreamedAnimation& clip,
                                 const tavik_model_streamer::StreamedSkeleton& skeleton, float sample_rate,
                                 std::size_t frames);

// The raw trajectory words of the same frames, laid out as a query's
// (character_controller::trajectory_features): the ground-plane (x, z)
// offsets of where the motion bone's motion takes the character a third, two
// thirds and all of `horizon_frames` after each frame, then the ground-plane
// directions it faces there (its +z turned), all in the frame the motion has
// reached at that frame. The motion is the bone's change from its bind pose,
// so a bone that keeps its bind pose stands still facing +z. A time past the
// clip's end continues from where the end left the bone, as a looping clip
// goes on. A clip without a motion_bone gives every frame the still
// trajectory.
std::vector<float> trajectory_features(const tavik_model_streamer::StreamedAnimation& clip,
                                       const tavik_model_streamer::StreamedSkeleton& skeleton, float sample_rate,
                                       std::size_t frames, std::uint32_t horizon_frames);

}  // namespace tavik_scene_runtime::motion_matching
