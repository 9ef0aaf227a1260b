#pragma once
// The pose features of a motion database, built on the CPU from the clip data
// the GPU samples: the clip's skeleton sampled at a time as the animation
// kernels sample it (each channel's key at or before the time, interpolated
// towards the next; the bind pose with the sampled components replaced; the
// local matrices chained along the parents), and for each feature joint its
// position and velocity in the root bone's frame. Pure functions of their
// inputs, safe from any thread.
#include <cstdint>
#include <span>
#include <vector>

#include <glm/mat4x4.hpp>

#include "tavik_model_streamer/animation_database.hpp"

namespace tavik_scene_runtime::motion_matching {

// Each bone's model-space (chained) matrix with `keys` sampled at `time`;
// without keys every bone keeps its bind pose. `bind_pose` is column-major,
// one matrix per bone; a parent at or past the bone count ends a chain.
std::vector<glm::mat4> sample_chained_pose(const tavik_model_streamer::AnimationKeys* keys,
                                           std::span<const tavik_model_streamer::Mat4> bind_pose,
                                           std::span<const std::uint32_t> parents, float time);

// The joints a pose is compared on: the skeleton's end bones (named by no
// bone as its parent), in bone order, the root bone (the first without a
// parent) excepted.
std::vector<std::uint32_t> feature_joints(std::span<const std::uint32_t> parents);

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
// offsets of where the root bone's motion takes the character a third, two
// thirds and all of `horizon_frames` after each frame, then the ground-plane
// directions it faces there (its +z turned), all in the frame the root's
// motion has reached at that frame. The motion is the root's change from its
// bind pose, so a root that keeps its bind pose stands still facing +z. A
// time past the clip's end continues from where the end left the root, as a
// looping clip goes on. A clip whose root bone is not animated, or a skeleton
// without its CPU bind pose and parents, gives every frame the still
// trajectory.
std::vector<float> trajectory_features(const tavik_model_streamer::StreamedAnimation& clip,
                                       const tavik_model_streamer::StreamedSkeleton& skeleton, float sample_rate,
                                       std::size_t frames, std::uint32_t horizon_frames);

}  // namespace tavik_scene_runtime::motion_matching
