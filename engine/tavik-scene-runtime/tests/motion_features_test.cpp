// The pose words of a motion database against a reference worked out by
// hand for a small clip: a root turned and moved away from the origin (the
// words are relative to it), an upper limb that rotates linearly (keys
// blended then normalised, so its angle follows the blend), a lower limb
// translated by cubic keys with tangents, an end bone at its bind offset
// below them, and a second end bone moved by step keys. The database holds
// those words, normalised by their means and their vectors' deviations,
// before the still trajectory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "tavik_animation/matcher_records.h"
#include "tavik_scene_runtime/gpu_motion_matching.hpp"
#include "tavik_scene_runtime/motion_features.hpp"

namespace tavik_scene_runtime::motion_matching {
namespace {

using tavik_model_streamer::AnimationChannel;
using tavik_model_streamer::AnimationKeys;
using tavik_model_streamer::kNoParent;
using tavik_model_streamer::Mat4;

constexpr float kAngle = 0.8F;  // the upper limb's turn about x over the clip
constexpr float kRate = 4.0F;   // frames per second
constexpr std::size_t kFrames = 5;

Mat4 translation(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

// The root: a quarter turn about y, at (2, 1, -3).
Mat4 root_bind() { return {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 2, 1, -3, 1}; }

struct SmallClip {
  tavik_model_streamer::StreamedAnimation clip;
  tavik_model_streamer::StreamedSkeleton skeleton;
};

SmallClip small_clip() {
  SmallClip s;
  s.skeleton.bind_pose = std::make_shared<std::vector<Mat4>>(
      std::vector<Mat4>{root_bind(), translation(0, -0.5F, 0), translation(0, -0.4F, 0), translation(0, -0.1F, 0.05F),
                        translation(0.3F, 0, 0)});
  s.skeleton.parent_indices =
      std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{kNoParent, 0, 1, 2, 0});
  auto keys = std::make_shared<AnimationKeys>();
  keys->time_points = {0, 1, 0, 1, 0, 0.5F};
  const float half = 0.5F * kAngle;
  keys->data = {0, 0, 0, 1, std::sin(half), 0, 0, std::cos(half)};  // bone 1: rotation keys
  // Bone 2: cubic translation keys (in-tangent, value, out-tangent); the
  // first key's in-tangent and the last key's out-tangent are never used.
  keys->data.insert(keys->data.end(), {5, 5, 5, 0, -0.4F, 0, 0, 0, 0.3F, 0, 0, -0.1F, 0, -0.4F, 0.2F, 5, 5, 5});
  keys->data.insert(keys->data.end(), {0.3F, 0, 0, 0.3F, 0.2F, 0});  // bone 4: step translation keys
  keys->channels = {
      {.key_count = 2, .time_offset = 0, .data_offset = 0, .data_count = 8, .output_type = 1, .target = 1},
      {.key_count = 2, .time_offset = 2, .data_offset = 8, .data_count = 18, .interpolation = 2, .target = 2},
      {.key_count = 2, .time_offset = 4, .data_offset = 26, .data_count = 6, .interpolation = 1, .target = 4},
  };
  s.clip.keys = std::move(keys);
  s.clip.duration = 1.0F;
  s.clip.animated_targets = {1, 2, 4};
  return s;
}

// The end bones' positions at `t` in the root's frame: bone 3 below the
// turning upper limb, bone 4 beside the root.
std::vector<std::array<float, 3>> reference_positions(float t) {
  // Blending the rotation keys by t and normalising turns the limb by this angle.
  const float half = 0.5F * kAngle;
  const float angle = 2.0F * std::atan2(t * std::sin(half), (1 - t) + t * std::cos(half));
  const float h10 = t * t * t - 2 * t * t + t;
  const float h01 = -2 * t * t * t + 3 * t * t;
  const float h11 = t * t * t - t * t;
  const float lower_z = 0.3F * h10 + 0.2F * h01 - 0.1F * h11;
  // Below the upper limb's pivot (0, -0.5, 0): (0, -0.5, lower z + 0.05), turned about x.
  const float y = -0.5F;
  const float z = lower_z + 0.05F;
  const std::array<float, 3> end{0, -0.5F + std::cos(angle) * y - std::sin(angle) * z,
                                 std::sin(angle) * y + std::cos(angle) * z};
  const std::array<float, 3> side{0.3F, t >= 0.5F ? 0.2F : 0.0F, 0};
  return {end, side};
}

std::vector<float> reference_pose_words() {
  std::vector<std::vector<std::array<float, 3>>> at;
  for (std::size_t f = 0; f < kFrames; ++f) at.push_back(reference_positions(static_cast<float>(f) / kRate));
  std::vector<float> words;
  for (std::size_t f = 0; f < kFrames; ++f) {
    for (std::size_t j = 0; j < 2; ++j) {
      const std::size_t later = f + 1 < kFrames ? f + 1 : f;
      const std::size_t earlier = f + 1 < kFrames ? f : f - 1;
      words.insert(words.end(), at[f][j].begin(), at[f][j].end());
      for (int k = 0; k < 3; ++k) words.push_back((at[later][j][k] - at[earlier][j][k]) * kRate);
    }
  }
  return words;
}

template <typename T>
std::vector<T> values_of(const std::vector<std::byte>& bytes) {
  std::vector<T> values(bytes.size() / sizeof(T));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

TEST(MotionFeatures, TheEndBonesArePoseJoints) {
  EXPECT_EQ(feature_joints(*small_clip().skeleton.parent_indices), (std::vector<std::uint32_t>{3, 4}));
}

TEST(MotionFeatures, TheDatabaseHoldsTheClipsPoseWordsNormalisedBeforeItsTrajectory) {
  const SmallClip s = small_clip();
  const auto database = motion_database(s.clip, &s.skeleton, kRate);
  ASSERT_TRUE(database.has_value());
  constexpr std::size_t kPoseWords = 2 * kWordsPerJoint;
  constexpr std::size_t kWords = kPoseWords + kTrajectoryWords;
  std::vector<std::uint32_t> layout;
  for (std::uint32_t w = 0; w < kPoseWords; ++w) layout.push_back(tavik_animation::layout::kSelectorFrameWord | w);
  EXPECT_EQ(database->pose_layout, layout);
  const auto data = values_of<float>(database->features);
  const auto statistics = values_of<float>(database->normalization);
  ASSERT_EQ(data.size(), kWords * (kFrames + 1));
  ASSERT_EQ(statistics.size(), 2 * kWords);
  for (std::size_t k = 0; k < kWords; ++k) EXPECT_EQ(data[k], 1.0F) << "weight " << k;

  // Each vector of three pose words: a mean per word, one deviation over the three.
  const std::vector<float> raw = reference_pose_words();
  for (std::size_t v = 0; v < kPoseWords; v += 3) {
    double mean[3] = {};
    for (std::size_t f = 0; f < kFrames; ++f) {
      for (int i = 0; i < 3; ++i) mean[i] += raw[f * kPoseWords + v + i] / kFrames;
    }
    double variance = 0;
    for (std::size_t f = 0; f < kFrames; ++f) {
      for (int i = 0; i < 3; ++i) variance += std::pow(raw[f * kPoseWords + v + i] - mean[i], 2) / (3 * kFrames);
    }
    const double inverse = variance > 1e-12 ? 1 / std::sqrt(variance) : 1.0;
    for (int i = 0; i < 3; ++i) {
      const std::size_t k = v + i;
      EXPECT_NEAR(statistics[2 * k], mean[i], 1e-5) << "mean of word " << k;
      EXPECT_NEAR(statistics[2 * k + 1], inverse, 1e-3 * inverse) << "inverse deviation of word " << k;
      for (std::size_t f = 0; f < kFrames; ++f) {
        const double normalised = (raw[f * kPoseWords + k] - mean[i]) * inverse;
        EXPECT_NEAR(data[kWords * (f + 1) + k], normalised, 1e-4 * (1 + std::abs(normalised)))
            << "frame " << f << ", word " << k << " (raw " << raw[f * kPoseWords + k] << ")";
      }
    }
  }
  // The still trajectory follows in every frame.
  for (std::size_t f = 0; f < kFrames; ++f) {
    for (std::size_t k = kPoseWords; k < kWords; ++k) {
      EXPECT_EQ(data[kWords * (f + 1) + k] / statistics[2 * k + 1] + statistics[2 * k],
                character_controller::kNeutralTrajectoryFeatures[k - kPoseWords])
          << "frame " << f << ", word " << k;
    }
  }
}

TEST(MotionFeatures, WithoutASkeletonOrItsBindPoseTheDatabaseHoldsTrajectoriesAlone) {
  SmallClip s = small_clip();
  const auto alone = motion_database(s.clip, nullptr, kRate);
  s.skeleton.bind_pose = nullptr;
  const auto streamed_without = motion_database(s.clip, &s.skeleton, kRate);
  for (const auto& database : {alone, streamed_without}) {
    ASSERT_TRUE(database.has_value());
    EXPECT_TRUE(database->pose_layout.empty());
    EXPECT_EQ(database->features.size(), sizeof(float) * kTrajectoryWords * (kFrames + 1));
  }
}

}  // namespace
}  // namespace tavik_scene_runtime::motion_matching
