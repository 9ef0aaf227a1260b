/*
 * Builds position, rotation and lens splines from key lists and evaluates them into a camera pose.
 * `from_streamed` only reshapes its input and hands it to `from_keys`, where the splines, the cut
 * times and the loop flag are made. `sample` chains the nodes, each placed in the frame of those
 * before it, and `sample_looped` wraps the time first. `cuts_between` does not sample: it answers
 * from the stored cut times and loop flag, so a change to tracks or duration after building leaves
 * those out of date.
 */
#include "tavik_camera/animation.hpp"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>

namespace tavik_camera {

namespace {

enum class KeyListKind { Position, Rotation, Scalar };

// Importer codes 0, 1, 2 are step (switching at the segment's end), linear and
// Catmull-Rom. Larger codes fall back per list: position lists to Catmull-Rom,
// rotation and scalar lists to step.
template <typename V>
tavik_splines::SplineInterpolation<V> interpolation_of(std::uint32_t code, KeyListKind kind) {
  if (code > 2) {
    code = kind == KeyListKind::Position ? 2 : 0;
  }
  switch (code) {
    case 0: return tavik_splines::Step{1.0F};
    case 1: return tavik_splines::Linear{};
    // Reached by code 2 alone, since larger codes were remapped above.
    default: return tavik_splines::CatmullRom{};
  }
}

template <typename V>
std::expected<tavik_splines::Spline<V>, std::string> spline_of(const std::vector<std::pair<float, V>>& keys,
                                                               std::uint32_t code, KeyListKind kind,
                                                               const char* failure) {
  // One empty list makes the whole animation fail, which lets sampling rely on a value being
  // there.
  if (keys.empty()) {
    return std::unexpected(std::string(failure));
  }
  tavik_splines::Spline<V> spline;
  spline.keys.reserve(keys.size());
  const auto interpolation = interpolation_of<V>(code, kind);
  // Keys keep the order they arrive in; nothing here sorts them. Every key of a list gets the same
  // interpolation.
  for (const auto& [time, value] : keys) {
    spline.keys.push_back({time, value, interpolation});
  }
  return spline;
}

// Equality is exact, so a key repeated with the same time and value is no cut, while any
// difference at that time is one.
bool same_value(const glm::vec3& a, const glm::vec3& b) { return a == b; }
// q and -q are the same turn.
bool same_value(const glm::quat& a, const glm::quat& b) { return a == b || a == -b; }

// The times at which consecutive keys share a time but not a value.
template <typename V>
void collect_cuts(const std::vector<std::pair<float, V>>& keys, std::vector<float>& cuts) {
  // Only neighbours are compared: keys at 0, 2, 2 and 4 with different values at the two 2s give
  // one cut at 2. Lists of fewer than two keys give none.
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (keys[i].first == keys[i - 1].first && !same_value(keys[i].second, keys[i - 1].second)) {
      cuts.push_back(keys[i].first);
    }
  }
}

// Compares placement and axes but not the lens values. An axis tolerance of 1e-4 is a turn of
// about 0.006 degrees. A NaN in either pose fails the comparisons, so the poses count as
// different.
bool same_pose(const CameraPose& a, const CameraPose& b) {
  constexpr float kPositionTolerance = 1e-3F;
  constexpr float kAxisTolerance = 1e-4F;
  return glm::length(a.translation - b.translation) <= kPositionTolerance &&
         glm::length(a.x_axis - b.x_axis) <= kAxisTolerance && glm::length(a.y_axis - b.y_axis) <= kAxisTolerance &&
         glm::length(a.z_axis - b.z_axis) <= kAxisTolerance;
}

// Splines built by `from_keys` are never empty.
template <typename V>
V sample_spline(const tavik_splines::Spline<V>& spline, float time) {
  return spline.evaluate(time).value_or(V{});
}

}  // namespace

// Returns the first node error met, or one shared lens error when any of the three lens lists is
// empty. The order of `nodes` is kept, because `sample` composes them in that order.
std::expected<CameraAnimation, std::string> CameraAnimation::from_keys(const CameraAnimationKeys& keys) {
  CameraAnimation animation;
  for (const CameraAnimationKeys::Node& node : keys.nodes) {
    auto position = spline_of(node.position_keys, node.position_interpolation, KeyListKind::Position,
                              "Failed to sample position spline");
    if (!position) return std::unexpected(std::move(position.error()));
    auto rotation = spline_of(node.rotation_keys, node.rotation_interpolation, KeyListKind::Rotation,
                              "Failed to sample look direction spline");
    if (!rotation) return std::unexpected(std::move(rotation.error()));
    animation.tracks.push_back({std::move(*position), std::move(*rotation)});
  }
  if (keys.lens) {
    constexpr const char* kLensFailure = "Failed to sample lens spline";
    auto focal = spline_of(keys.lens->focal_length.keys, keys.lens->focal_length.interpolation, KeyListKind::Scalar,
                           kLensFailure);
    auto f_stop = spline_of(keys.lens->f_stop.keys, keys.lens->f_stop.interpolation, KeyListKind::Scalar, kLensFailure);
    auto focus = spline_of(keys.lens->focus_distance.keys, keys.lens->focus_distance.interpolation, KeyListKind::Scalar,
                           kLensFailure);
    if (!focal || !f_stop || !focus) return std::unexpected(std::string(kLensFailure));
    animation.lens_track = LensTrack{std::move(*focal), std::move(*f_stop), std::move(*focus)};
  }
  animation.duration_seconds_part = keys.duration_seconds;
  animation.duration_nanoseconds_part = keys.duration_nanoseconds;
  // Reads the two duration parts, so they must be stored before this call.
  const float duration = animation.duration_seconds();
  std::vector<float> cuts;
  for (const CameraAnimationKeys::Node& node : keys.nodes) {
    collect_cuts(node.position_keys, cuts);
    collect_cuts(node.rotation_keys, cuts);
  }
  // Keeps cuts strictly inside the animation: with a duration of 4, cuts at 0, 2 and 4 leave only
  // 2. A jump at the wrap is covered by `seamless_loop` instead. The negated test also drops NaN
  // times.
  std::erase_if(cuts, [duration](float time) { return !(time > 0.0F && time < duration); });
  // Several nodes may cut at the same time, and `unique` removes only adjacent repeats, so the
  // sort has to come first.
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  animation.cut_times = std::move(cuts);
  // Samples the animation itself, so tracks must already be in place. A zero, negative or NaN
  // duration has no wrap to jump across and counts as seamless.
  animation.seamless_loop = !(duration > 0.0F) || same_pose(animation.sample(0.0F), animation.sample(duration));
  return animation;
}

std::expected<CameraAnimation, std::string> CameraAnimation::from_streamed(
    const tavik_model_streamer::camera::StreamedCameraAnimation& streamed) {
  namespace streamer = tavik_model_streamer::camera;
  const auto scalar = [](const std::vector<streamer::ScalarKey>& keys, std::uint32_t interpolation) {
    CameraAnimationKeys::Scalar list{{}, interpolation};
    for (const streamer::ScalarKey& key : keys) list.keys.emplace_back(key.time, key.value);
    return list;
  };
  CameraAnimationKeys keys;
  for (const streamer::CameraNodeAnimation& node : streamed.node_animations) {
    CameraAnimationKeys::Node& out = keys.nodes.emplace_back();
    out.position_interpolation = node.translation_interpolation;
    out.rotation_interpolation = node.rotation_interpolation;
    for (const streamer::VectorKey& key : node.translation_keys) {
      out.position_keys.emplace_back(key.time, glm::vec3(key.value[0], key.value[1], key.value[2]));
    }
    for (const streamer::RotationKey& key : node.rotation_keys) {
      // Streamed quaternions are (x, y, z, w); glm takes w first.
      out.rotation_keys.emplace_back(key.time, glm::quat(key.value[3], key.value[0], key.value[1], key.value[2]));
    }
  }
  // Without this data `keys.lens` stays empty and sampled poses carry no lens values.
  if (const auto& dof = streamed.dof_animation) {
    keys.lens = CameraAnimationKeys::Lens{
        scalar(dof->focal_length_key_value_pairs, dof->focal_length_interpolation_method),
        scalar(dof->fstop_key_value_pairs, dof->fstop_interpolation_method),
        scalar(dof->focus_distance_key_value_pairs, dof->focus_distance_interpolation_method)};
  }
  keys.duration_seconds = streamed.duration.seconds;
  keys.duration_nanoseconds = streamed.duration.nanoseconds;
  return from_keys(keys);
}

// Walks from the outermost node to the innermost, accumulating rotation and translation. With no
// tracks the result is the identity pose at the origin.
CameraPose CameraAnimation::sample(float time) const {
  CameraPose pose;
  glm::quat rotation(1.0F, 0.0F, 0.0F, 0.0F);
  glm::vec3 translation(0.0F);
  glm::mat3 axes(1.0F);
  for (const NodeTrack& track : tracks) {
    const glm::vec3 p = sample_spline(track.position, time);
    // Catmull-Rom rotation keys blend component-wise and leave the unit sphere.
    const glm::quat q = glm::normalize(sample_spline(track.rotation, time));
    // Uses the rotation of the earlier nodes only. If the first node turns 90 degrees about Y at
    // the origin and the second sits at (0, 0, 1), the camera ends at (1, 0, 0).
    translation += rotation * p;
    const glm::mat3 local = glm::mat3_cast(q);
    for (int column = 0; column < 3; ++column) {
      // Overwritten for each node, so the last one leaves the axes of the full chain.
      axes[column] = rotation * local[column];
    }
    // Must follow the two steps above, which need the rotation without this node's own turn.
    rotation = rotation * q;
  }
  pose.x_axis = glm::vec4(axes[0], 0.0F);
  pose.y_axis = glm::vec4(axes[1], 0.0F);
  pose.z_axis = glm::vec4(axes[2], 0.0F);
  pose.translation = translation;
  if (lens_track) {
    pose.has_lens = 1;
    pose.focal_length = sample_spline(lens_track->focal_length, time);
    pose.f_stop = sample_spline(lens_track->f_stop, time);
    pose.focus_distance = sample_spline(lens_track->focus_distance, time);
  }
  return pose;
}

float CameraAnimation::duration_seconds() const {
  // 1 second and 500000000 nanoseconds give 1.5.
  return static_cast<float>(duration_seconds_part) + static_cast<float>(duration_nanoseconds_part) / 1e9F;
}

CameraPose CameraAnimation::sample_looped(float time) const {
  const float duration = duration_seconds();
  // `fmod` by zero would give NaN, so an animation without length shows its first pose.
  if (!(duration > 0.0F)) {
    return sample(0.0F);
  }
  float wrapped = std::fmod(time, duration);
  // `fmod` keeps the sign of its first argument: time -1 with duration 4 gives -1, which becomes
  // 3.
  if (wrapped < 0.0F) {
    wrapped += duration;
  }
  return sample(wrapped);
}

// Tells whether playback jumps between two times, so that the step is not treated as continuous
// motion. The interval leaves out `from` and includes `to`, so consecutive forward steps report a
// cut once.
bool CameraAnimation::cuts_between(float from, float to, bool looped) const {
  const float duration = duration_seconds();
  if (!(duration > 0.0F) || from == to) return false;
  // Backward playback is tested over the same span as forward playback.
  if (from > to) std::swap(from, to);
  if (!looped) {
    return std::any_of(cut_times.begin(), cut_times.end(), [&](float cut) { return cut > from && cut <= to; });
  }
  // With a duration of 4, going from 3.5 to 4.2 changes the repetition from 0 to 1, which is a
  // jump when the end pose differs from the start.
  if (!seamless_loop && std::floor(from / duration) != std::floor(to / duration)) return true;
  // The last repetition of each cut time at or before `to` lies after `from`.
  return std::any_of(cut_times.begin(), cut_times.end(), [&](float cut) {
    // With cut 1, duration 4 and a step from 4.8 to 5.2, the floor gives 1 and `at` is 5, which
    // lies inside the step.
    const float at = cut + std::floor((to - cut) / duration) * duration;
    return at > from;
  });
}

}  // namespace tavik_camera
