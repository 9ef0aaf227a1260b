// The pose words of a motion database against a reference worked out by
// hand for a small clip: a root turned and moved away from the origin (the
// words are relative to it), an upper limb that rotates linearly (keys
// blended then normalised, so its angle follows the blend), a lower limb
// translated by cubic keys with tangents, an end bone at its bind offset
// below them, and a second end bone moved by step keys. The database holds
// those words, normalised by their means and their vectors' deviations,
// before the still trajectory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <glm/mat4x4.hpp>

#include "tavik_animation/matcher_packing.hpp"
#include "tavik_animation/matcher_records.h"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"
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

// A fake device that states a storage-buffer range.
class RangedDevice final : public tavik_render_backend_api::fakes::FakeDevice {
 public:
  explicit RangedDevice(std::uint64_t storage_range) { stated_.max_storage_buffer_range = storage_range; }
  const tavik_render_backend_api::DeviceCapabilities& capabilities() const override { return stated_; }

 private:
  tavik_render_backend_api::DeviceCapabilities stated_;
};

// The loaded database of `matching`'s only character, collected until its
// sampling has ended; none if it never loads. Sampling twenty seconds takes a
// millisecond or two; ten seconds is a hung thread.
const MotionDatabase::Features* collected_database(WorldMotionMatching& matching,
                                                   tavik_render_backend_api::Device& device) {
  if (matching.composer().characters().size() != 1) return nullptr;
  const auto key = matching.composer().characters()[0].database;
  const auto& features = matching.composer().motion_databases().get(key)->features;
  for (int i = 0; i < 1000 && !features.has_value(); ++i) {
    matching.collect_databases(device);
    if (!features.has_value()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return features.has_value() ? &*features : nullptr;
}

// Bones with neither parent nor children past the root are ground bones,
// which skin nothing: they are no pose joints.
TEST(MotionFeatures, TheEndBonesArePoseJointsAndTheBonesBesideTheBodyGroundBones) {
  std::vector<std::uint32_t> parents = *small_clip().skeleton.parent_indices;
  EXPECT_EQ(feature_joints(parents), (std::vector<std::uint32_t>{3, 4}));
  EXPECT_TRUE(ground_bones(parents).empty());
  parents.insert(parents.end(), {kNoParent, kNoParent});
  EXPECT_EQ(feature_joints(parents), (std::vector<std::uint32_t>{3, 4}));
  EXPECT_EQ(ground_bones(parents), (std::vector<std::uint32_t>{5, 6}));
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
  // The weights: even within each group of words (the joints' positions,
  // their velocities, the trajectory's positions, its facings), and each
  // group's adding up to the same share of the cost.
  const std::array<std::vector<std::size_t>, 4> groups{
      {{0, 1, 2, 6, 7, 8}, {3, 4, 5, 9, 10, 11}, {12, 13, 14, 15, 16, 17}, {18, 19, 20, 21, 22, 23}}};
  for (std::size_t g = 0; g < groups.size(); ++g) {
    float share = 0;
    for (const std::size_t k : groups[g]) {
      EXPECT_EQ(data[k], data[groups[g].front()]) << "weight " << k << " in group " << g;
      share += data[k];
    }
    EXPECT_NEAR(share, 1.0F, 1e-6F) << "group " << g;
  }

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

// Each frame's trajectory follows where the clip's root goes over the
// horizon, from where it stands at that frame: a root bound turned a quarter
// and moved off the origin (its motion is read from that bind pose) walks
// +z at 2 m/s, turns about y by linear (normalised) keys, or both; a horizon
// of 3 frames at 4 frames a second looks 0.25, 0.5 and 0.75 s ahead, so the
// later frames look past the clip's end, where the walk goes on from where
// and as the end left it.
TEST(MotionFeatures, TheTrajectoryOfAFrameFollowsTheRootsMotionOverTheHorizon) {
  constexpr float kBindTurn = 0.5F * std::numbers::pi_v<float>;
  constexpr float kTurn = 0.8F;   // radians over the clip
  constexpr float kSpeed = 2.0F;  // metres a second
  constexpr std::uint32_t kHorizon = 3;
  // The turn of the linear keys at clip time t: their half-angle sines and
  // cosines blended, as normalising the blended quaternion gives.
  const auto turn_at = [&](float t, bool turns) {
    const float loops = std::floor(t);
    const float s = t - loops;
    const float a0 = kBindTurn;
    const float a1 = kBindTurn + (turns ? kTurn : 0.0F);
    const float angle = 2.0F * std::atan2((1 - s) * std::sin(0.5F * a0) + s * std::sin(0.5F * a1),
                                          (1 - s) * std::cos(0.5F * a0) + s * std::cos(0.5F * a1));
    return angle - kBindTurn + loops * (a1 - a0);
  };
  // Where the walk is at time t: +z at kSpeed through each clip, each clip
  // after the first turned by the turn the ones before it made.
  const auto position_at = [&](float t, bool walks, bool turns) {
    glm::vec3 at(0.0F);
    if (!walks) return at;
    const float loops = std::floor(t);
    const float per_loop = turns ? kTurn : 0.0F;
    for (float k = 0.0F; k <= loops; k += 1.0F) {
      const float along = kSpeed * (k < loops ? 1.0F : t - loops);
      at += glm::vec3(std::sin(k * per_loop), 0.0F, std::cos(k * per_loop)) * along;
    }
    return at;
  };
  const struct {
    const char* name;
    bool walks, turns;
  } cases[] = {{"walking straight", true, false}, {"turning in place", false, true}, {"walking a curve", true, true}};
  for (const auto& c : cases) {
    tavik_model_streamer::StreamedAnimation clip;
    tavik_model_streamer::StreamedSkeleton skeleton;
    skeleton.bind_pose = std::make_shared<std::vector<Mat4>>(std::vector<Mat4>{root_bind(), translation(0, -0.5F, 0)});
    skeleton.parent_indices = std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{kNoParent, 0});
    auto keys = std::make_shared<AnimationKeys>();
    keys->time_points = {0, 1};
    if (c.walks) {
      keys->channels.push_back({.key_count = 2, .data_offset = 0, .data_count = 6, .target = 0});
      keys->data.insert(keys->data.end(), {2, 1, -3, 2, 1, -3 + kSpeed});
    }
    if (c.turns) {
      const auto offset = static_cast<std::uint32_t>(keys->data.size());
      keys->channels.push_back({.key_count = 2, .data_offset = offset, .data_count = 8, .output_type = 1, .target = 0});
      const float h0 = 0.5F * kBindTurn;
      const float h1 = 0.5F * (kBindTurn + kTurn);
      keys->data.insert(keys->data.end(), {0, std::sin(h0), 0, std::cos(h0), 0, std::sin(h1), 0, std::cos(h1)});
    }
    clip.keys = std::move(keys);
    clip.duration = 1.0F;
    clip.animated_targets = {0};
    const std::vector<float> words = trajectory_features(clip, skeleton, kRate, kFrames, kHorizon);
    ASSERT_EQ(words.size(), kFrames * kTrajectoryWords) << c.name;
    for (std::size_t f = 0; f < kFrames; ++f) {
      const float now = static_cast<float>(f) / kRate;
      const float heading = c.turns ? turn_at(now, true) : 0.0F;
      const glm::vec3 here = position_at(now, c.walks, c.turns);
      for (std::size_t i = 0; i < 3; ++i) {
        const float then = now + static_cast<float>(i + 1) / kRate;
        // Ahead, turned back by the heading reached at `now`.
        const glm::vec3 ahead = position_at(then, c.walks, c.turns) - here;
        const float back = -heading;
        const float x = std::cos(back) * ahead.x + std::sin(back) * ahead.z;
        const float z = -std::sin(back) * ahead.x + std::cos(back) * ahead.z;
        const float turned = (c.turns ? turn_at(then, true) : 0.0F) - heading;
        const float* w = words.data() + f * kTrajectoryWords;
        const std::string where = fmt::format("{}: frame {}, sample {}", c.name, f, i + 1);
        EXPECT_NEAR(w[2 * i], x, 1e-4F) << where;
        EXPECT_NEAR(w[2 * i + 1], z, 1e-4F) << where;
        EXPECT_NEAR(w[6 + 2 * i], std::sin(turned), 1e-4F) << where;
        EXPECT_NEAR(w[6 + 2 * i + 1], std::cos(turned), 1e-4F) << where;
      }
    }
    // The database takes the clip, its frames holding those trajectories.
    const auto database = motion_database(clip, &skeleton, kRate);
    ASSERT_TRUE(database.has_value()) << c.name;
  }
}

// A root that keeps its bind pose, whatever its keys' form, stands still.
TEST(MotionFeatures, ARootThatIsNotAnimatedGivesTheStillTrajectory) {
  SmallClip s = small_clip();
  const std::vector<float> words = trajectory_features(s.clip, s.skeleton, kRate, kFrames, 3);
  ASSERT_EQ(words.size(), kFrames * kTrajectoryWords);
  for (std::size_t f = 0; f < kFrames; ++f) {
    for (std::size_t k = 0; k < kTrajectoryWords; ++k) {
      EXPECT_EQ(words[f * kTrajectoryWords + k], character_controller::kNeutralTrajectoryFeatures[k])
          << "frame " << f << ", word " << k;
    }
  }
}

// The database's frames are sampled one after another, each channel's key
// search going on from where the last stopped. Against each frame's time
// sampled alone (a search from the first key): a root and a chain of three
// bones whose keys lie at uneven times, some far denser than the frames
// (several keys pass between two frames), some sparser, through linear,
// cubic and step keys. The end bone's position words must agree.
TEST(MotionFeatures, FramesSampledOneAfterAnotherMatchEachTimeSampledAlone) {
  tavik_model_streamer::StreamedAnimation clip;
  tavik_model_streamer::StreamedSkeleton skeleton;
  const std::vector<Mat4> bind{root_bind(), translation(0, -0.5F, 0), translation(0, -0.4F, 0),
                               translation(0, -0.1F, 0.05F)};
  const std::vector<std::uint32_t> parents{kNoParent, 0, 1, 2};
  skeleton.bind_pose = std::make_shared<std::vector<Mat4>>(bind);
  skeleton.parent_indices = std::make_shared<std::vector<std::uint32_t>>(parents);
  auto keys = std::make_shared<AnimationKeys>();
  const auto add_channel = [&](std::uint32_t target, std::uint32_t type, std::uint32_t interpolation,
                               const std::vector<float>& times, std::uint32_t width) {
    const auto count = static_cast<std::uint32_t>(times.size());
    const std::uint32_t per_key = interpolation == 2 ? 3 * width : width;
    keys->channels.push_back({.key_count = count,
                              .time_offset = static_cast<std::uint32_t>(keys->time_points.size()),
                              .data_offset = static_cast<std::uint32_t>(keys->data.size()),
                              .data_count = count * per_key,
                              .interpolation = interpolation,
                              .output_type = type,
                              .target = target});
    keys->time_points.insert(keys->time_points.end(), times.begin(), times.end());
    for (std::uint32_t k = 0; k < count; ++k) {
      const float angle = 0.7F * std::sin(5.0F * times[k] + static_cast<float>(target));
      for (std::uint32_t e = 0; e < per_key / width; ++e) {
        if (width == 4) {
          keys->data.insert(keys->data.end(), {std::sin(0.5F * angle), 0, 0, std::cos(0.5F * angle)});
        } else {
          keys->data.insert(keys->data.end(), {0.1F * angle, -0.4F + 0.05F * angle, 0.02F * static_cast<float>(e)});
        }
      }
    }
  };
  std::vector<float> dense;  // 200 keys a second over the first second, then one every 0.4 s
  for (int k = 0; k <= 200; ++k) dense.push_back(0.005F * static_cast<float>(k));
  for (int k = 1; k <= 3; ++k) dense.push_back(1.0F + 0.4F * static_cast<float>(k));
  std::vector<float> uneven;
  for (int k = 0; k < 40; ++k) uneven.push_back(2.2F * std::pow(static_cast<float>(k) / 39.0F, 2.0F));
  add_channel(1, 1, 0, dense, 4);   // linear rotations
  add_channel(2, 0, 2, uneven, 3);  // cubic translations
  add_channel(3, 0, 1, dense, 3);   // step translations
  clip.keys = keys;
  clip.duration = 2.2F;
  clip.animated_targets = {1, 2, 3};

  constexpr float kFrameRate = 30.0F;
  constexpr std::size_t kClipFrames = 67;
  const std::vector<float> words = pose_features(clip, skeleton, kFrameRate, kClipFrames);
  ASSERT_EQ(words.size(), kClipFrames * kWordsPerJoint);
  for (std::size_t f = 0; f < kClipFrames; ++f) {
    const std::vector<glm::mat4> alone =
        sample_chained_pose(keys.get(), bind, parents, static_cast<float>(f) / kFrameRate);
    const glm::vec4 end = glm::inverse(alone[0]) * alone[3][3];
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(words[f * kWordsPerJoint + static_cast<std::size_t>(i)], end[i], 1e-6F)
          << "frame " << f << ", word " << i;
    }
  }
}

// Adding a character samples its clip on the render thread only when the
// clip is short; a longer one is sampled on a thread of its own, and its
// character waits with its database unloaded (the composer skips it) until
// a collection after the sampling has ended loads what motion_database
// gives for the clip.
TEST(MotionFeatures, ALongClipIsSampledOffTheRenderThreadAndLoadedWhenCollected) {
  const struct {
    const char* name;
    float duration;
    bool loaded_when_added;
  } cases[] = {
      {"one second", 1.0F, true},
      {"twenty seconds", 20.0F, false},
  };
  constexpr float kDatabaseRate = 30.0F;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmallClip s = small_clip();
    s.clip.duration = c.duration;
    ASSERT_EQ(*database_frames(s.clip, kDatabaseRate) <= kRenderThreadDatabaseFrames, c.loaded_when_added);
    tavik_render_backend_api::fakes::FakeDevice device;
    WorldMotionMatching matching;
    ASSERT_NE(matching.add_character(device, s.clip, &s.skeleton, kDatabaseRate), nullptr);
    ASSERT_EQ(matching.composer().characters().size(), 1U);
    const auto key = matching.composer().characters()[0].database;
    const auto loaded = [&] { return matching.composer().motion_databases().get(key)->features.has_value(); };
    EXPECT_EQ(loaded(), c.loaded_when_added);
    const MotionDatabase::Features* collected = collected_database(matching, device);
    ASSERT_NE(collected, nullptr);
    const auto expected = motion_database(s.clip, &s.skeleton, kDatabaseRate);
    ASSERT_TRUE(expected.has_value());
    const MotionDatabase::Features& features = *collected;
    EXPECT_EQ(features.features, expected->features);
    EXPECT_EQ(features.normalization, expected->normalization);
    EXPECT_EQ(features.pose_layout, expected->pose_layout);
  }
}

// Several long clips sampled at once, each on its thread, end in any order:
// each database is loaded into its own character. The last is left sampling
// as its matching goes.
TEST(MotionFeatures, LongClipsSampledAtOnceLoadEachIntoItsOwnCharacter) {
  constexpr float kDatabaseRate = 30.0F;
  const float durations[] = {30.0F, 12.0F, 20.0F};
  std::vector<SmallClip> clips;
  tavik_render_backend_api::fakes::FakeDevice device;
  WorldMotionMatching matching;
  for (const float duration : durations) {
    clips.push_back(small_clip());
    clips.back().clip.duration = duration;
    ASSERT_GT(*database_frames(clips.back().clip, kDatabaseRate), kRenderThreadDatabaseFrames);
    ASSERT_NE(matching.add_character(device, clips.back().clip, &clips.back().skeleton, kDatabaseRate), nullptr);
  }
  const auto& characters = matching.composer().characters();
  ASSERT_EQ(characters.size(), clips.size());
  const auto loaded = [&] {
    return std::ranges::all_of(characters, [&](const MotionMatchedCharacter& character) {
      return matching.composer().motion_databases().get(character.database)->features.has_value();
    });
  };
  for (int i = 0; i < 1000 && !loaded(); ++i) {
    matching.collect_databases(device);
    if (!loaded()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(loaded());
  for (std::size_t i = 0; i < clips.size(); ++i) {
    SCOPED_TRACE(durations[i]);
    const auto expected = motion_database(clips[i].clip, &clips[i].skeleton, kDatabaseRate);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(matching.composer().motion_databases().get(characters[i].database)->features->features,
              expected->features);
  }
  // One more, left sampling.
  SmallClip last = small_clip();
  last.clip.duration = 60.0F;
  EXPECT_NE(matching.add_character(device, last.clip, &last.skeleton, kDatabaseRate), nullptr);
}

// A database's frames are capped by the bytes its GPU buffer may take: the
// weights' row and a row per frame, four bytes a word, within the device's
// storage-buffer range and never past 128 MiB. Worked by hand: a walker's
// five limbs give 42 words (168 bytes) a row, and 128 MiB / 168 = 798915.05
// rows; trajectories alone give 48 bytes a row, and 48 KiB is exactly 1024
// of them. A million walker frames (the cap this replaced) do not fit on
// lavapipe.
TEST(MotionFeatures, TheFramesADatabaseMayHoldFollowFromTheBytesItsBufferMayTake) {
  struct Case {
    const char* name;
    std::uint64_t storage_range;
    std::size_t pose_words;
    std::uint64_t bytes;  // the bound
    std::size_t frames;   // the most the bound holds
  };
  const Case cases[] = {
      {"lavapipe's range, a walker", 134'217'728, 30, 134'217'728, 798'914},
      {"no range stated, a walker", 0, 30, 134'217'728, 798'914},
      {"a range of 4 GiB, a walker", 4'294'967'295, 30, 134'217'728, 798'914},
      {"a range of 64 MiB, a walker", 67'108'864, 30, 67'108'864, 399'456},
      {"lavapipe's range, trajectories alone", 134'217'728, 0, 134'217'728, 2'796'201},
      {"48 KiB exactly filled, trajectories alone", 49'152, 0, 49'152, 1'023},
      {"two rows, trajectories alone", 96, 0, 96, 1},
      {"less than the weights' row", 47, 0, 47, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t bytes = database_byte_limit(c.storage_range);
    EXPECT_EQ(bytes, c.bytes);
    const std::size_t frames = max_database_frames(c.pose_words, bytes);
    EXPECT_EQ(frames, c.frames);
    const std::uint64_t row = (c.pose_words + kTrajectoryWords) * sizeof(float);
    // A database holds a frame at least: with none, nothing is accepted.
    if (frames > 0) {
      EXPECT_LE((frames + 1) * row, bytes) << "the largest accepted fits";
    }
    EXPECT_GT((frames + 2) * row, bytes) << "one frame more does not";
  }
  EXPECT_LT(max_database_frames(30, database_byte_limit(134'217'728)), 1'000'000U);
}

// Adding a character whose clip gives more frames than its device's bound
// holds is refused with an error before anything is sampled or made; the
// largest accepted (on the render thread or off it) loads a database that
// fits the device's range. The small clip's two limbs give 24 words (96
// bytes) a row: 16 KiB hold 170 rows, 64 KiB 682; trajectories alone take 48
// bytes a row, 1024 in 48 KiB. The largest of the 128 MiB bound is not
// sampled (128 MiB of frames), only the first refused.
TEST(MotionFeatures, AClipPastTheDevicesBoundIsRefusedAndTheLargestAcceptedFits) {
  struct Case {
    const char* name;
    std::uint64_t storage_range;
    bool skeleton;
    std::uint64_t bytes;  // the bound
    std::size_t largest;  // frames
    bool sample_largest;
  };
  const Case cases[] = {
      {"16 KiB, sampled when added", 16'384, true, 16'384, 169, true},
      {"64 KiB, sampled off the render thread", 65'536, true, 65'536, 681, true},
      {"48 KiB exactly filled, trajectories alone", 49'152, false, 49'152, 1'023, true},
      {"no range stated: 128 MiB", 0, true, 134'217'728, 1'398'100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallClip s = small_clip();
    const tavik_model_streamer::StreamedSkeleton* skeleton = c.skeleton ? &s.skeleton : nullptr;
    const std::size_t words = (c.skeleton ? 2 * kWordsPerJoint : 0) + kTrajectoryWords;
    const auto clip_of = [&](std::size_t frames) {
      tavik_model_streamer::StreamedAnimation clip = s.clip;
      clip.duration = static_cast<float>(frames - 1) / kRate;
      EXPECT_EQ(database_frames(clip, kRate), frames);
      return clip;
    };

    RangedDevice refusing(c.storage_range);
    WorldMotionMatching refused;
    tavik_foundation::testing::capture_logs().clear();
    EXPECT_EQ(refused.add_character(refusing, clip_of(c.largest + 1), skeleton, kRate), nullptr);
    EXPECT_TRUE(refused.composer().characters().empty());
    EXPECT_TRUE(refusing.buffers.empty()) << "nothing is made for a refused character";
    std::vector<std::string> errors;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      if (record.level == tavik_foundation::log::Level::Error) errors.push_back(record.message);
    }
    EXPECT_EQ(errors, std::vector<std::string>{fmt::format(
                          "a motion database of {} frames is refused: its GPU buffer may take {} bytes, room for {} "
                          "frames of {} words; the character is not matched",
                          c.largest + 1, c.bytes, c.largest, words)});
    if (!c.sample_largest) continue;

    RangedDevice device(c.storage_range);
    WorldMotionMatching accepted;
    ASSERT_NE(accepted.add_character(device, clip_of(c.largest), skeleton, kRate), nullptr);
    const MotionDatabase::Features* database = collected_database(accepted, device);
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->features.size(), (c.largest + 1) * words * sizeof(float));
    EXPECT_LE(database->features.size(), c.bytes);
    const auto buffer =
        std::ranges::find(device.buffers, "Motion database", [](const auto& b) { return std::string(b->name()); });
    ASSERT_NE(buffer, device.buffers.end());
    EXPECT_LE((*buffer)->size_in_bytes(), c.storage_range);
  }
}

// A database handed over whole is checked against the device's bound too:
// one frame past it stops the program rather than binding a buffer the
// device cannot cover.
TEST(MotionFeatures, ADatabasePastTheDevicesBoundStopsTheMatcher) {
  // Earlier tests' samplers (and ThreadSanitizer's own thread) make the process a threaded one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr std::size_t kLargest = 1'023;  // 48 KiB of 48-byte rows, the weights' included
  const std::vector<float> trajectories((kLargest + 1) * kTrajectoryWords, 0.5F);
  const MotionDatabase::Features fits =
      motion_database_of({}, std::span(trajectories).first(kLargest * kTrajectoryWords), kLargest);
  const MotionDatabase::Features past = motion_database_of({}, trajectories, kLargest + 1);
  RangedDevice device(49'152);
  GpuMotionMatcher matcher;
  matcher.add_character(device, fits, kRate, 1.0F);
  EXPECT_DEATH(matcher.add_character(device, past, kRate, 1.0F),
               "the motion database of slot 1 takes 49200 bytes, more than the 49152 its GPU buffer may take");
}

// A database of two frames: frame 0 has the trajectory the query asks for,
// frame 1 the query's pose, and each differs from the other in the words a
// case names (a limb's position or velocity is a vector of three words, the
// trajectory's words are single). Over two frames every word that differs
// is normalised to a distance of 2 (squared 4), and a vector to a squared
// distance of 12, so with five limbs (15 words a pose group, 6 a trajectory
// group) frame 0 costs 12 (p + v) / 15 and frame 1 costs 4 (t + f) / 6. With
// every weight 1 they would cost 12 (p + v) and 4 (t + f), and the pose
// would win the first and third cases.
TEST(MotionFeatures, TheMatchWeighsPoseAndTrajectoryAlikeWhateverTheirWordCounts) {
  struct Case {
    const char* name;
    std::size_t positions;             // limbs whose position differs (p)
    std::size_t velocities;            // limbs whose velocity differs (v)
    std::size_t trajectory_positions;  // trajectory position words that differ (t)
    std::size_t facings;               // facing words that differ (f)
    std::uint32_t frame;
    float cost;
  };
  const Case cases[] = {
      {"three limbs against the whole trajectory", 3, 3, 6, 6, 0, 4.8F},
      {"the whole pose against the facings", 5, 5, 0, 6, 1, 4.0F},
      {"one limb's position against two trajectory positions", 1, 0, 2, 0, 0, 0.8F},
      {"every velocity against one facing", 0, 5, 0, 1, 1, 4.0F / 6.0F},
      {"two limbs' velocities against three facings", 0, 2, 0, 3, 0, 1.6F},
  };
  constexpr std::size_t kLimbs = 5;
  constexpr std::size_t kPoseWords = kLimbs * kWordsPerJoint;
  constexpr std::size_t kWords = kPoseWords + kTrajectoryWords;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> poses(2 * kPoseWords);
    std::vector<float> trajectories(2 * kTrajectoryWords);
    for (std::size_t w = 0; w < kPoseWords; ++w) poses[w] = poses[kPoseWords + w] = 0.1F * static_cast<float>(w);
    for (std::size_t w = 0; w < kTrajectoryWords; ++w) trajectories[w] = trajectories[kTrajectoryWords + w] = 0.5F;
    // Frame 1's differences: whole vectors of the pose, single trajectory words.
    for (std::size_t limb = 0; limb < c.positions; ++limb) {
      for (std::size_t i = 0; i < 3; ++i) poses[kPoseWords + limb * kWordsPerJoint + i] += 0.3F + 0.1F * i;
    }
    for (std::size_t limb = 0; limb < c.velocities; ++limb) {
      poses[kPoseWords + limb * kWordsPerJoint + 3 + limb % 3] -= 2.0F;
    }
    for (std::size_t w = 0; w < c.trajectory_positions; ++w) trajectories[kTrajectoryWords + w] += 0.25F;
    for (std::size_t w = 0; w < c.facings; ++w) trajectories[kTrajectoryWords + 6 + w] -= 0.75F;

    const MotionDatabase::Features database = motion_database_of(poses, trajectories, 2);
    const auto data = values_of<float>(database.features);
    ASSERT_EQ(data.size(), 3 * kWords);
    const std::span<const float> weights(data.data(), kWords);
    const std::span<const float> frames(data.data() + kWords, 2 * kWords);
    // Frame 1's pose (normalised as the query's is), frame 0's trajectory.
    std::vector<float> query(frames.begin() + kWords, frames.begin() + kWords + kPoseWords);
    query.insert(query.end(), frames.begin() + kPoseWords, frames.begin() + kWords);
    const std::vector<std::uint32_t> candidates{0, 1};
    const tavik_animation::MotionMatchResult match =
        tavik_animation::reference_match(query, {weights, frames, candidates}, 0, 0, 0.0F);
    EXPECT_EQ(match.frame, c.frame);
    EXPECT_NEAR(match.cost, c.cost, 1e-4F);
  }
}

}  // namespace
}  // namespace tavik_scene_runtime::motion_matching
