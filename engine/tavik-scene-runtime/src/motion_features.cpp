#include "tavik_scene_runtime/motion_features.hpp"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "tavik_animation/sample_layout.h"
#include "tavik_foundation/panic.hpp"
#include "tavik_scene_runtime/character_controller.hpp"

namespace tavik_scene_runtime::motion_matching {

namespace {

namespace layout = tavik_animation::layout;
using tavik_model_streamer::AnimationChannel;
using tavik_model_streamer::AnimationKeys;

// What the channels of one bone wrote: the components and which of them.
struct Sampled {
  glm::quat rotation{1, 0, 0, 0};
  glm::vec3 translation{0};
  glm::vec3 scale{1};
  std::uint32_t written = 0;
};

// Value `i` of the keys, 0 past them (a damaged clip samples no memory it lacks).
float value_at(const std::vector<float>& values, std::uint64_t i) { return i < values.size() ? values[i] : 0.0F; }

// Entry `which` of key `key`: for cubic keys 0 its in-tangent, 1 its value, 2 its out-tangent.
glm::vec4 key_entry(const AnimationKeys& keys, const AnimationChannel& c, std::uint32_t per_key, std::uint32_t width,
                    std::uint32_t key, std::uint32_t which) {
  glm::vec4 v(0.0F);
  const std::uint64_t base = std::uint64_t{c.data_offset} + std::uint64_t{key} * per_key + std::uint64_t{which} * width;
  for (std::uint32_t i = 0; i < std::min(width, 4U); ++i) v[static_cast<int>(i)] = value_at(keys.data, base + i);
  return v;
}

// The key `time` lies at or after: the search starts at `hint`, the key the
// channel's last search stopped at, unless that key lies past `time` (then at
// the first key), and moves on while the next key does not lie past it. The
// GPU's sampling keeps its key from frame to frame in the same way, so times
// that only grow walk each channel's keys once.
std::uint32_t key_at(const AnimationKeys& keys, const AnimationChannel& c, float time, std::uint32_t hint) {
  const auto key_time = [&](std::uint32_t key) {
    return value_at(keys.time_points, std::uint64_t{c.time_offset} + key);
  };
  std::uint32_t key = hint < c.key_count && !(key_time(hint) > time) ? hint : 0;
  while (key + 1 < c.key_count && key_time(key + 1) <= time) ++key;
  return key;
}

glm::vec4 sample_channel(const AnimationKeys& keys, const AnimationChannel& c, float time, std::uint32_t key) {
  const bool cubic = c.interpolation == layout::kInterpolationCubic;
  const std::uint32_t per_key = c.data_count / c.key_count;
  const std::uint32_t width = cubic ? per_key / 3 : per_key;
  const std::uint32_t value_entry = cubic ? 1 : 0;
  const auto key_time = [&](std::uint32_t k) { return value_at(keys.time_points, std::uint64_t{c.time_offset} + k); };
  glm::vec4 value = key_entry(keys, c, per_key, width, key, value_entry);
  const float t0 = key_time(key);
  if (key + 1 >= c.key_count || !(time > t0) || c.interpolation == layout::kInterpolationStep) return value;
  const float dt = key_time(key + 1) - t0;
  const float s = dt > 0.0F ? std::clamp((time - t0) / dt, 0.0F, 1.0F) : 0.0F;
  glm::vec4 next = key_entry(keys, c, per_key, width, key + 1, value_entry);
  // Rotations take the shorter way.
  if (c.output_type == layout::kOutputRotation && glm::dot(value, next) < 0.0F) next = -next;
  if (!cubic) return glm::mix(value, next, s);
  const glm::vec4 out_tangent = key_entry(keys, c, per_key, width, key, 2);
  const glm::vec4 in_tangent = key_entry(keys, c, per_key, width, key + 1, 0);
  const float s2 = s * s;
  const float s3 = s2 * s;
  return (2 * s3 - 3 * s2 + 1) * value + (s3 - 2 * s2 + s) * dt * out_tangent + (-2 * s3 + 3 * s2) * next +
         (s3 - s2) * dt * in_tangent;
}

// The written mask of each target as the channel flags give it: every output
// type a channel of the target has, whichever of them sampled.
std::uint32_t written_bit(std::uint32_t output_type) {
  switch (output_type) {
    case layout::kOutputTranslation: return layout::kWrittenTranslation;
    case layout::kOutputRotation: return layout::kWrittenRotation;
    case layout::kOutputScale: return layout::kWrittenScale;
    default: return 0;
  }
}

bool is_sampled(const AnimationChannel& c, std::size_t bones) {
  if (c.key_count == 0 || c.output_type > layout::kOutputScale || c.target >= bones) return false;
  const std::uint32_t per_key = c.data_count / c.key_count;
  return (c.interpolation == layout::kInterpolationCubic ? per_key / 3 : per_key) >= 3;
}

// The bind pose with the written components replaced: rotation and scale
// together replace the upper 3x3 (the missing one the bind rotation or unit
// scale), translation the last column.
glm::mat4 compose(const Sampled& s, const glm::mat4& bind) {
  glm::mat4 m = bind;
  if ((s.written & (layout::kWrittenRotation | layout::kWrittenScale)) != 0) {
    const glm::mat3 r = (s.written & layout::kWrittenRotation) != 0 ? glm::mat3_cast(s.rotation) : glm::mat3(bind);
    const glm::vec3 scale = (s.written & layout::kWrittenScale) != 0 ? s.scale : glm::vec3(1.0F);
    for (int c = 0; c < 3; ++c) m[c] = glm::vec4(r[c] * scale[c], m[c].w);
  }
  if ((s.written & layout::kWrittenTranslation) != 0) m[3] = glm::vec4(s.translation, m[3].w);
  return m;
}

std::uint32_t root_bone(std::span<const std::uint32_t> parents) {
  const auto root = std::ranges::find_if(parents, [&](std::uint32_t p) { return p >= parents.size(); });
  return root == parents.end() ? 0 : static_cast<std::uint32_t>(root - parents.begin());
}

std::vector<bool> bones_with_children(std::span<const std::uint32_t> parents) {
  std::vector<bool> has_child(parents.size(), false);
  for (const std::uint32_t p : parents) {
    if (p < parents.size()) has_child[p] = true;
  }
  return has_child;
}

}  // namespace

// A clip's skeleton sampled at one time after another: the bind pose and the
// channels' written masks are read once, each channel keeps the key its last
// search stopped at, and the pose's storage is reused, so that a frame costs
// the same however long the clip.
class ClipSampler {
 public:
  ClipSampler(const AnimationKeys* keys, std::span<const tavik_model_streamer::Mat4> bind_pose,
              std::span<const std::uint32_t> parents)
      : keys_(keys),
        parents_(parents),
        bind_(bind_pose.size()),
        written_(bind_pose.size(), 0),
        sampled_(bind_pose.size()),
        local_(bind_pose.size()),
        chained_(bind_pose.size()) {
    for (std::size_t b = 0; b < bind_.size(); ++b) bind_[b] = glm::make_mat4(bind_pose[b].data());
    if (keys_ == nullptr) return;
    for (const AnimationChannel& c : keys_->channels) {
      if (c.target < bind_.size()) written_[c.target] |= written_bit(c.output_type);
    }
    hints_.assign(keys_->channels.size(), 0);
  }

  // Each bone's chained matrix at `time`; valid until the next call.
  const std::vector<glm::mat4>& sample(float time) {
    const std::size_t bones = bind_.size();
    std::ranges::fill(sampled_, Sampled{});
    for (std::size_t i = 0; keys_ != nullptr && i < keys_->channels.size(); ++i) {
      const AnimationChannel& c = keys_->channels[i];
      if (!is_sampled(c, bones)) continue;
      hints_[i] = key_at(*keys_, c, time, hints_[i]);
      const glm::vec4 v = sample_channel(*keys_, c, time, hints_[i]);
      Sampled& s = sampled_[c.target];
      if (c.output_type == layout::kOutputRotation) {
        s.rotation = glm::normalize(glm::quat(v.w, v.x, v.y, v.z));
      } else if (c.output_type == layout::kOutputTranslation) {
        s.translation = glm::vec3(v);
      } else {
        s.scale = glm::vec3(v);
      }
      s.written = written_[c.target];
    }
    for (std::size_t b = 0; b < bones; ++b) local_[b] = compose(sampled_[b], bind_[b]);
    // Each bone walks its own chain, as the GPU's skeleton pass does; a cycle
    // in damaged data stops at the bone count.
    for (std::size_t b = 0; b < bones; ++b) {
      glm::mat4 m = local_[b];
      std::uint32_t parent = b < parents_.size() ? parents_[b] : tavik_model_streamer::kNoParent;
      for (std::size_t step = 0; step < bones && parent < bones; ++step) {
        m = local_[parent] * m;
        parent = parent < parents_.size() ? parents_[parent] : tavik_model_streamer::kNoParent;
      }
      chained_[b] = m;
    }
    return chained_;
  }

 private:
  const AnimationKeys* keys_;
  std::span<const std::uint32_t> parents_;
  std::vector<glm::mat4> bind_;
  std::vector<std::uint32_t> written_;
  std::vector<std::uint32_t> hints_;
  std::vector<Sampled> sampled_;
  std::vector<glm::mat4> local_;
  std::vector<glm::mat4> chained_;
};

// The root bone's motion over a clip that goes on past its end: its model
// matrix at a time, the end's change from the start applied once for every
// whole clip before it.
class RootMotion {
 public:
  RootMotion(const tavik_model_streamer::StreamedAnimation& clip, std::span<const tavik_model_streamer::Mat4> bind_pose,
             std::span<const std::uint32_t> parents, std::uint32_t root)
      : sampler_(clip.keys.get(), bind_pose, parents), root_(root), duration_(clip.duration) {
    const glm::mat4 start = at_clip_time(0.0F);
    loop_ = duration_ > 0.0F ? at_clip_time(duration_) * glm::inverse(start) : glm::mat4(1.0F);
  }

  glm::mat4 at(float time) {
    if (!(duration_ > 0.0F)) return at_clip_time(0.0F);
    const double loops = std::floor(static_cast<double>(time) / duration_);
    const float into = static_cast<float>(static_cast<double>(time) - loops * duration_);
    return loop_power(loops) * at_clip_time(std::clamp(into, 0.0F, duration_));
  }

 private:
  glm::mat4 at_clip_time(float time) { return sampler_.sample(time)[root_]; }

  // The end's change applied `count` times, by squaring: a long horizon costs
  // a few products.
  glm::mat4 loop_power(double count) const {
    glm::mat4 result(1.0F);
    glm::mat4 step = loop_;
    for (; count >= 1.0; count = std::floor(count / 2.0)) {
      if (std::fmod(count, 2.0) >= 1.0) result = result * step;
      step = step * step;
    }
    return result;
  }

  ClipSampler sampler_;
  std::uint32_t root_;
  float duration_;
  glm::mat4 loop_{1.0F};
};

std::vector<glm::mat4> sample_chained_pose(const AnimationKeys* keys,
                                           std::span<const tavik_model_streamer::Mat4> bind_pose,
                                           std::span<const std::uint32_t> parents, float time) {
  return ClipSampler(keys, bind_pose, parents).sample(time);
}

std::vector<std::uint32_t> feature_joints(std::span<const std::uint32_t> parents) {
  const std::vector<bool> has_child = bones_with_children(parents);
  std::vector<std::uint32_t> joints;
  for (std::uint32_t b = 0; b < parents.size(); ++b) {
    if (!has_child[b] && parents[b] < parents.size()) joints.push_back(b);
  }
  return joints;
}

std::vector<std::uint32_t> ground_bones(std::span<const std::uint32_t> parents) {
  const std::vector<bool> has_child = bones_with_children(parents);
  const std::uint32_t root = root_bone(parents);
  std::vector<std::uint32_t> bones;
  for (std::uint32_t b = 0; b < parents.size(); ++b) {
    if (!has_child[b] && parents[b] >= parents.size() && b != root) bones.push_back(b);
  }
  return bones;
}

std::vector<float> pose_features(const tavik_model_streamer::StreamedAnimation& clip,
                                 const tavik_model_streamer::StreamedSkeleton& skeleton, float sample_rate,
                                 std::size_t frames) {
  if (skeleton.bind_pose == nullptr || skeleton.parent_indices == nullptr) return {};
  const std::span<const tavik_model_streamer::Mat4> bind_pose = *skeleton.bind_pose;
  const std::span<const std::uint32_t> parents = *skeleton.parent_indices;
  const std::vector<std::uint32_t> joints = feature_joints(parents);
  const std::uint32_t root = root_bone(parents);

  // Every joint's position in the root's frame, frame by frame.
  const std::size_t count = joints.size();
  std::vector<glm::vec3> positions(frames * count);
  ClipSampler sampler(clip.keys.get(), bind_pose, parents);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::vector<glm::mat4>& pose = sampler.sample(static_cast<float>(f) / sample_rate);
    const glm::mat4 to_root = root < pose.size() ? glm::inverse(pose[root]) : glm::mat4(1.0F);
    for (std::size_t j = 0; j < count; ++j) positions[f * count + j] = glm::vec3(to_root * pose[joints[j]][3]);
  }
  std::vector<float> words;
  words.reserve(frames * joints.size() * kWordsPerJoint);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t from = f + 1 < frames ? f : (f > 0 ? f - 1 : f);
    const std::size_t to = f + 1 < frames ? f + 1 : f;
    for (std::size_t j = 0; j < count; ++j) {
      const glm::vec3& at = positions[f * count + j];
      const glm::vec3 velocity = (positions[to * count + j] - positions[from * count + j]) * sample_rate;
      words.insert(words.end(), {at.x, at.y, at.z, velocity.x, velocity.y, velocity.z});
    }
  }
  return words;
}

std::vector<float> trajectory_features(const tavik_model_streamer::StreamedAnimation& clip,
                                       const tavik_model_streamer::StreamedSkeleton& skeleton, float sample_rate,
                                       std::size_t frames, std::uint32_t horizon_frames) {
  const auto& still = character_controller::kNeutralTrajectoryFeatures;
  std::vector<float> words;
  words.reserve(frames * still.size());
  const std::uint32_t moved = motion_bone(clip, skeleton);
  if (moved == tavik_model_streamer::kNoParent) {
    for (std::size_t f = 0; f < frames; ++f) words.insert(words.end(), still.begin(), still.end());
    return words;
  }
  GroundMotion motion(clip, skeleton, moved);
  const float step = trajectory_step(horizon_frames, sample_rate);
  for (std::size_t f = 0; f < frames; ++f) {
    const auto trajectory =
        character_controller::trajectory_features(motion.ahead(static_cast<float>(f) / sample_rate, step));
    words.insert(words.end(), trajectory.begin(), trajectory.end());
  }
  return words;
}

float trajectory_step(std::uint32_t horizon_frames, float sample_rate) {
  return static_cast<float>(horizon_frames) / (3.0F * sample_rate);
}

std::uint32_t motion_bone(const tavik_model_streamer::StreamedAnimation& clip,
                          const tavik_model_streamer::StreamedSkeleton& skeleton) {
  if (skeleton.bind_pose == nullptr || skeleton.parent_indices == nullptr) return tavik_model_streamer::kNoParent;
  const std::vector<std::uint32_t> ground = ground_bones(*skeleton.parent_indices);
  const std::uint32_t bone = ground.empty() ? root_bone(*skeleton.parent_indices) : ground.front();
  return bone < skeleton.bind_pose->size() && clip.is_target_animated(bone) ? bone : tavik_model_streamer::kNoParent;
}

std::uint32_t route_bone(const tavik_model_streamer::StreamedAnimation& clip,
                         const tavik_model_streamer::StreamedSkeleton& skeleton) {
  if (skeleton.bind_pose == nullptr || skeleton.parent_indices == nullptr) return tavik_model_streamer::kNoParent;
  const std::vector<std::uint32_t> ground = ground_bones(*skeleton.parent_indices);
  return ground.size() >= 2 && ground[1] < skeleton.bind_pose->size() && clip.is_target_animated(ground[1])
             ? ground[1]
             : tavik_model_streamer::kNoParent;
}

GroundMotion::GroundMotion(const tavik_model_streamer::StreamedAnimation& clip,
                           const tavik_model_streamer::StreamedSkeleton& skeleton, std::uint32_t bone)
    : keys_(clip.keys), bind_pose_(skeleton.bind_pose), parents_(skeleton.parent_indices) {
  TAVIK_ASSERT(bind_pose_ != nullptr && parents_ != nullptr && bone < bind_pose_->size(),
               "a ground motion follows bone {} of a skeleton with its CPU bind pose and parents", bone);
  tavik_model_streamer::StreamedAnimation keys_only;
  keys_only.keys = keys_;
  keys_only.duration = clip.duration;
  motion_ = std::make_unique<RootMotion>(keys_only, *bind_pose_, *parents_, bone);
  to_bind_ = glm::inverse(glm::make_mat4((*bind_pose_)[bone].data()));
}

GroundMotion::~GroundMotion() = default;
GroundMotion::GroundMotion(GroundMotion&&) noexcept = default;
GroundMotion& GroundMotion::operator=(GroundMotion&&) noexcept = default;

character_controller::CharacterControllerState GroundMotion::ahead(float time, float step) {
  character_controller::CharacterControllerState state;
  for (std::size_t i = 0; i < 4; ++i) {
    // Where the bone is, and the turn it has made since its bind pose.
    const glm::mat4 at = motion_->at(time + static_cast<float>(i) * step);
    state.positions[i] = glm::vec3(at[3]);
    state.orientations[i] = glm::quat_cast(glm::mat3(at * to_bind_));
  }
  return state;
}

}  // namespace tavik_scene_runtime::motion_matching
