// The world's motion matching on lavapipe: characters added from a clip that
// stands in place are matched each tick against the clip's frames. A
// character's query is its controller input normalised by the database's
// statistics, its result the CPU search's over the same database, and ticks
// after the first make no buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "tavik_animation/matcher_packing.hpp"
#include "tavik_animation/matcher_records.h"
#include "tavik_render_backend_vulkan/resource_creations.hpp"
#include "tavik_scene_runtime/gpu_motion_matching.hpp"
#include "tavik_scene_runtime/motion_features.hpp"
#include "tavik_scene_runtime/testing/world_gpu_fixture.hpp"

namespace tavik_scene_runtime::motion_matching {
namespace {

using WorldMotionMatchingGpuTest = world::testing::WorldGpuTest;

template <typename T>
std::vector<T> values_of(const std::vector<std::byte>& bytes) {
  std::vector<T> values(bytes.size() / sizeof(T));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

TEST_F(WorldMotionMatchingGpuTest, CharactersAreMatchedOnTheirTrajectoryAsTheCpuSearchMatchesThem) {
  tavik_model_streamer::StreamedAnimation clip;
  clip.duration = 1.0F;
  clip.animated_targets = {2, 5};  // limbs only: the clip stands in place
  WorldMotionMatching matching;
  // A character walking ahead, and one that stands still.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(matching.add_character(device(), clip, nullptr, 30.0F));
  auto& walking = matching.composer().characters()[0].controller;
  walking.positions = {glm::vec3(0), glm::vec3(0.3F, 0, 1), glm::vec3(0.5F, 0, 2), glm::vec3(1, 0, 3)};

  std::vector<std::uint64_t> made;
  for (int t = 0; t < 5; ++t) {
    const auto before = tavik_render_backend_vulkan::resource_creations(device()).buffers;
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    matching.update(device(), pipelines(), *command_buffer, 1.0F / 60.0F);
    submit(std::move(command_buffer));
    made.push_back(tavik_render_backend_vulkan::resource_creations(device()).buffers - before);
  }
  EXPECT_EQ(matching.matcher().matcher().tick(), 5U);
  // The queue lets go of a submission at the next one: the second tick still
  // finds the first one's records held, and makes its own.
  EXPECT_EQ(std::vector<std::uint64_t>(made.begin() + 2, made.end()), std::vector<std::uint64_t>(3, 0))
      << "ticks after the first two made buffers";

  const auto results = read_back<tavik_animation::MotionMatchResult>(matching.matcher().matcher().results());
  ASSERT_EQ(results.size(), 2U);
  for (std::size_t i = 0; i < 2; ++i) {
    const MotionMatchedCharacter& character = matching.composer().characters()[i];
    const MotionDatabase& database = *matching.composer().motion_databases().get(character.database);
    const auto data = values_of<float>(database.features->features);
    const auto statistics = values_of<float>(database.features->normalization);
    const auto input = character_controller::trajectory_features(character.controller);
    std::vector<float> query(kTrajectoryWords);
    for (std::size_t k = 0; k < kTrajectoryWords; ++k) {
      query[k] = (input[k] - statistics[2 * k]) * statistics[2 * k + 1];
    }
    const auto gpu_query = read_back<float>(matching.matcher().matcher().slots()[character.value].query);
    ASSERT_EQ(gpu_query.size(), kTrajectoryWords);
    for (std::size_t k = 0; k < kTrajectoryWords; ++k) EXPECT_NEAR(gpu_query[k], query[k], 1e-6F) << i << ": " << k;

    const std::span<const float> weights(data.data(), kTrajectoryWords);
    const std::span<const float> frames(data.data() + kTrajectoryWords, data.size() - kTrajectoryWords);
    std::vector<std::uint32_t> candidates(frames.size() / kTrajectoryWords);
    for (std::uint32_t f = 0; f < candidates.size(); ++f) candidates[f] = f;
    ASSERT_EQ(candidates.size(), 31U);
    const auto expected = tavik_animation::reference_match(
        query, {weights, frames, candidates}, 0, horizon_frames(motion_matcher::kHorizonSeconds.get(), 30.0F), 0.0F);
    EXPECT_EQ(results[i].frame, expected.frame) << i;
    EXPECT_EQ(results[i].candidate, expected.candidate) << i;
    EXPECT_NEAR(results[i].cost, expected.cost, 1e-5F * (1.0F + expected.cost)) << i;
  }
  EXPECT_GT(results[0].cost, 1.0F) << "the walking character's trajectory is far from the clip's";
  EXPECT_EQ(results[1].cost, 0.0F) << "the still character's trajectory is the clip's";
}

// A database whose frames lead with two pose words: a character's query
// carries the pose of the frame its playback plays, normalised as the
// database's frames are, and among frames of one trajectory the search keeps
// the one of that pose, where pose words read as raw 0 would pick another.
TEST_F(WorldMotionMatchingGpuTest, AQueryCarriesThePoseOfThePlayingFrameAndTheSearchWeighsIt) {
  constexpr std::uint32_t kPoseWords = 2;
  constexpr std::uint32_t kWords = kPoseWords + kTrajectoryWords;
  constexpr std::uint32_t kFrames = 31;
  // Raw pose words per frame, then the still trajectory.
  std::vector<float> raw;
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    raw.push_back(2.0F + std::cos(0.4F * static_cast<float>(f)));
    raw.push_back(1.0F + 0.5F * std::sin(0.4F * static_cast<float>(f)));
    raw.insert(raw.end(), character_controller::kNeutralTrajectoryFeatures.begin(),
               character_controller::kNeutralTrajectoryFeatures.end());
  }
  std::vector<float> statistics;
  for (std::uint32_t k = 0; k < kWords; ++k) {
    float mean = 0.0F;
    for (std::uint32_t f = 0; f < kFrames; ++f) mean += raw[f * kWords + k] / kFrames;
    float variance = 0.0F;
    for (std::uint32_t f = 0; f < kFrames; ++f) variance += (raw[f * kWords + k] - mean) * (raw[f * kWords + k] - mean);
    const float deviation = std::sqrt(variance / kFrames);
    statistics.insert(statistics.end(), {mean, deviation > 1e-6F ? 1.0F / deviation : 1.0F});
  }
  std::vector<float> data{3.0F, 0.5F};  // the pose words' weights
  data.resize(kWords, 1.0F);
  for (std::uint32_t f = 0; f < kFrames; ++f) {
    for (std::uint32_t k = 0; k < kWords; ++k) {
      data.push_back((raw[f * kWords + k] - statistics[2 * k]) * statistics[2 * k + 1]);
    }
  }
  const auto bytes = [](const std::vector<float>& values) {
    const auto view = std::as_bytes(std::span<const float>(values));
    return std::vector<std::byte>(view.begin(), view.end());
  };
  WorldMotionMatching matching;
  ASSERT_TRUE(matching.add_character(
      device(),
      {bytes(data),
       bytes(statistics),
       {tavik_animation::layout::kSelectorFrameWord | 0U, tavik_animation::layout::kSelectorFrameWord | 1U}},
      30.0F, 1.0F));
  auto command_buffer = device().graphics_queue()->create_command_buffer();
  matching.update(device(), pipelines(), *command_buffer, 1.0F / 60.0F);
  submit(std::move(command_buffer));

  const MotionMatchedCharacter& character = matching.composer().characters()[0];
  const auto input = character_controller::trajectory_features(character.controller);
  std::vector<float> query(kWords);
  for (std::uint32_t k = 0; k < kWords; ++k) {
    const float word = k < kPoseWords ? raw[k] : input[k - kPoseWords];  // frame 0 plays
    query[k] = (word - statistics[2 * k]) * statistics[2 * k + 1];
  }
  const auto gpu_query = read_back<float>(matching.matcher().matcher().slots()[character.value].query);
  ASSERT_EQ(gpu_query.size(), kWords);
  for (std::uint32_t k = 0; k < kWords; ++k) {
    EXPECT_NEAR(gpu_query[k], query[k], 1e-6F * (1.0F + std::abs(query[k]))) << k;
  }

  const std::span<const float> weights(data.data(), kWords);
  const std::span<const float> frames(data.data() + kWords, data.size() - kWords);
  std::vector<std::uint32_t> candidates(kFrames);
  for (std::uint32_t f = 0; f < kFrames; ++f) candidates[f] = f;
  const std::uint32_t interval = horizon_frames(motion_matcher::kHorizonSeconds.get(), 30.0F);
  const auto expected = tavik_animation::reference_match(query, {weights, frames, candidates}, 0, interval, 0.0F);
  const auto results = read_back<tavik_animation::MotionMatchResult>(matching.matcher().matcher().results());
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results[0].frame, expected.frame);
  EXPECT_EQ(results[0].candidate, expected.candidate);
  EXPECT_NEAR(results[0].cost, expected.cost, 1e-5F * (1.0F + expected.cost));
  EXPECT_EQ(expected.frame, 0U) << "the playing frame's own pose is the nearest";

  std::vector<float> without_pose = query;
  for (std::uint32_t k = 0; k < kPoseWords; ++k) without_pose[k] = (0.0F - statistics[2 * k]) * statistics[2 * k + 1];
  EXPECT_NE(tavik_animation::reference_match(without_pose, {weights, frames, candidates}, 0, interval, 0.0F).frame, 0U)
      << "the trajectory alone would not keep the playing frame";
}

}  // namespace
}  // namespace tavik_scene_runtime::motion_matching

namespace tavik_scene_runtime::motion_matching {
namespace {

// A database of two frames of a five-limbed pose, made by motion_database_of,
// for a character walking ahead while its playback plays frame 0: frame 0
// holds the pose the query carries and the still trajectory, frame 1 the
// walking trajectory and a pose some of whose limbs are elsewhere. Over two
// frames each word that differs is normalised to a distance of 2: frame 0
// costs the six trajectory position words the walk moves, 6 × 4 / 6 = 4,
// frame 1 its limbs, 12 / 15 each. Three limbs cost less than the
// trajectory, all five limbs' positions and velocities more; by word counts
// alone (every weight 1) frame 0 would win both.
TEST_F(WorldMotionMatchingGpuTest, WhereTrajectoryAndPoseDisagreeTheSearchFollowsTheWeightedCost) {
  const struct {
    const char* name;
    std::size_t positions;   // limbs of frame 1 whose position differs
    std::size_t velocities;  // limbs of frame 1 whose velocity differs
    std::uint32_t frame;
  } cases[] = {
      {"three limbs elsewhere", 3, 0, 1},
      {"every limb elsewhere and moving otherwise", 5, 5, 0},
  };
  constexpr std::size_t kPoseWords = 5 * kWordsPerJoint;
  constexpr std::size_t kWords = kPoseWords + kTrajectoryWords;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorldMotionMatching matching;
    character_controller::CharacterControllerState walking;
    walking.positions = {glm::vec3(0), glm::vec3(0.3F, 0, 1), glm::vec3(0.5F, 0, 2), glm::vec3(1, 0, 3)};
    const auto walk = character_controller::trajectory_features(walking);

    std::vector<float> poses(2 * kPoseWords);
    for (std::size_t w = 0; w < kPoseWords; ++w) poses[w] = poses[kPoseWords + w] = 0.05F * static_cast<float>(w);
    for (std::size_t limb = 0; limb < c.positions; ++limb) poses[kPoseWords + limb * kWordsPerJoint + 1] += 0.4F;
    for (std::size_t limb = 0; limb < c.velocities; ++limb) poses[kPoseWords + limb * kWordsPerJoint + 5] -= 1.5F;
    std::vector<float> trajectories(character_controller::kNeutralTrajectoryFeatures.begin(),
                                    character_controller::kNeutralTrajectoryFeatures.end());
    trajectories.insert(trajectories.end(), walk.begin(), walk.end());
    MotionDatabase::Features database = motion_database_of(poses, trajectories, 2);
    const auto data = values_of<float>(database.features);
    ASSERT_TRUE(matching.add_character(device(), std::move(database), 30.0F, 1.0F / 30.0F));
    matching.composer().characters()[0].controller = walking;

    auto command_buffer = device().graphics_queue()->create_command_buffer();
    matching.update(device(), pipelines(), *command_buffer, 1.0F / 60.0F);
    submit(std::move(command_buffer));

    const auto query = read_back<float>(matching.matcher().matcher().slots()[0].query);
    ASSERT_EQ(query.size(), kWords);
    const std::span<const float> weights(data.data(), kWords);
    const std::span<const float> frames(data.data() + kWords, 2 * kWords);
    for (std::size_t k = 0; k < kPoseWords; ++k) {
      EXPECT_NEAR(query[k], frames[k], 1e-5F) << "the query carries frame 0's pose, word " << k;
    }
    const std::vector<std::uint32_t> candidates{0, 1};
    const auto expected = tavik_animation::reference_match(query, {weights, frames, candidates}, 0, 0, 0.0F);
    const auto results = read_back<tavik_animation::MotionMatchResult>(matching.matcher().matcher().results());
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results[0].frame, c.frame);
    EXPECT_EQ(expected.frame, c.frame);
    EXPECT_NEAR(results[0].cost, expected.cost, 1e-5F * (1.0F + expected.cost));
  }
}

// The old cap of a million frames let a walker's database (five limbs, 168
// bytes a frame) grow to 168 MB, past the range lavapipe binds. The cap now
// follows from the device's range: the walker's clip of a million frames is
// refused before anything is sampled, and the largest it accepts fits.
TEST_F(WorldMotionMatchingGpuTest, AWalkersMillionFramesAreRefusedWithinTheDevicesStorageRange) {
  tavik_model_streamer::StreamedSkeleton walker;  // a root and five end bones
  walker.bind_pose = std::make_shared<std::vector<tavik_model_streamer::Mat4>>(
      6, tavik_model_streamer::Mat4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  walker.parent_indices = std::make_shared<std::vector<std::uint32_t>>(
      std::vector<std::uint32_t>{tavik_model_streamer::kNoParent, 0, 0, 0, 0, 0});
  walker.bone_count = 6;
  ASSERT_EQ(pose_word_count(&walker), 30U);
  tavik_model_streamer::StreamedAnimation clip;
  clip.animated_targets = {1, 2, 3, 4, 5};
  constexpr float kRate = 1.0F;
  clip.duration = 999'999.0F;
  ASSERT_EQ(database_frames(clip, kRate), 1'000'000U);

  const std::uint64_t range = device().capabilities().max_storage_buffer_range;
  ASSERT_GT(range, 0U) << "lavapipe states its storage-buffer range";
  const std::size_t most = max_database_frames(30, database_byte_limit(range));
  EXPECT_LE((most + 1) * 42 * sizeof(float), range) << "the largest accepted database binds whole";
  EXPECT_LT(most, 1'000'000U);
  WorldMotionMatching matching;
  EXPECT_EQ(matching.add_character(device(), clip, &walker, kRate), nullptr);
  EXPECT_FALSE(matching.has_characters());
}

// A path over the ground keyed on `bone` every half second over `seconds`:
// at a metre a second along +z, turning at `turn(t)` radians a second.
void key_ground_path(tavik_model_streamer::AnimationKeys& keys, std::uint32_t bone, float seconds,
                     float (*turn)(float)) {
  constexpr float kStep = 0.5F;
  const auto count = static_cast<std::uint32_t>(std::lround(seconds / kStep)) + 1;
  keys.time_points.resize(count);
  for (std::uint32_t k = 0; k < count; ++k) keys.time_points[k] = static_cast<float>(k) * kStep;
  std::vector<float> positions;
  std::vector<float> turns;
  float x = 0.0F, z = 0.0F, heading = 0.0F;
  for (std::uint32_t k = 0; k < count; ++k) {
    if (k > 0) {
      const float middle = heading + 0.5F * kStep * turn(keys.time_points[k - 1]);
      x += kStep * std::sin(middle);
      z += kStep * std::cos(middle);
      heading += kStep * turn(keys.time_points[k - 1]);
    }
    positions.insert(positions.end(), {x, 0.0F, z});
    turns.insert(turns.end(), {0.0F, std::sin(0.5F * heading), 0.0F, std::cos(0.5F * heading)});
  }
  const auto at = static_cast<std::uint32_t>(keys.data.size());
  keys.channels.push_back({.key_count = count, .data_offset = at, .data_count = 3 * count, .target = bone});
  keys.data.insert(keys.data.end(), positions.begin(), positions.end());
  keys.channels.push_back(
      {.key_count = count, .data_offset = at + 3 * count, .data_count = 4 * count, .output_type = 1, .target = bone});
  keys.data.insert(keys.data.end(), turns.begin(), turns.end());
}

// A body bone and two ground bones: the clip walks straight for two seconds,
// then bends; the route it keys bends for the first two seconds, then runs
// straight. Each update writes the character's controller as the route
// stands at its clock (the updates' steps so far) and a horizon on; the
// first tick finds the walk standing at its start far from the bending
// route and jumps into the clip's bend, where every later tick keeps it
// (here nothing advances the playback: only decisions move it).
TEST_F(WorldMotionMatchingGpuTest, ACharacterIsSteeredAlongItsClipsRouteIntoTheWalkThatBendsWithIt) {
  constexpr float kSeconds = 4.0F;
  constexpr float kDt = 1.0F / 60.0F;
  constexpr float kRate = 30.0F;
  constexpr std::uint32_t kBend = 60;  // the walk's first frame past two seconds
  tavik_model_streamer::StreamedSkeleton skeleton;
  skeleton.bind_pose = std::make_shared<std::vector<tavik_model_streamer::Mat4>>(
      3, tavik_model_streamer::Mat4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  skeleton.parent_indices = std::make_shared<std::vector<std::uint32_t>>(3, tavik_model_streamer::kNoParent);
  skeleton.bone_count = 3;
  auto keys = std::make_shared<tavik_model_streamer::AnimationKeys>();
  key_ground_path(*keys, 1, kSeconds, [](float t) { return t >= 2.0F ? 0.8F : 0.0F; });
  key_ground_path(*keys, 2, kSeconds, [](float t) { return t < 2.0F ? 0.8F : 0.0F; });
  // Both paths share their key times.
  for (auto& channel : keys->channels) channel.time_offset = 0;
  tavik_model_streamer::StreamedAnimation clip;
  clip.keys = keys;
  clip.duration = kSeconds;
  clip.animated_targets = {1, 2};
  ASSERT_EQ(ground_bones(*skeleton.parent_indices), (std::vector<std::uint32_t>{1, 2}));
  ASSERT_EQ(motion_bone(clip, skeleton), 1U);
  ASSERT_EQ(route_bone(clip, skeleton), 2U);

  WorldMotionMatching matching;
  const auto playback = matching.add_character(device(), clip, &skeleton, kRate);
  ASSERT_NE(playback, nullptr);
  GroundMotion route(clip, skeleton, 2);
  const float step = trajectory_step(horizon_frames(motion_matcher::kHorizonSeconds.get(), kRate), kRate);
  for (int t = 0; t < 4; ++t) {
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    matching.update(device(), pipelines(), *command_buffer, kDt);
    submit(std::move(command_buffer));
    const auto& controller = matching.composer().characters()[0].controller;
    const auto expected = route.ahead(static_cast<float>(t) * kDt, step);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(controller.positions[i], expected.positions[i]) << "update " << t << ", sample " << i;
      EXPECT_EQ(controller.orientations[i], expected.orientations[i]) << "update " << t << ", sample " << i;
    }
    // The walk plays in its bend from the first tick on.
    const auto clock = read_back<tavik_animation::MotionMatchPlaybackClock>(playback->a);
    ASSERT_EQ(clock.size(), 1U);
    EXPECT_GE(clock[0].frame, kBend) << "update " << t << ": the walk plays on where it runs straight";
  }
  const auto jumps = read_back<std::uint32_t>(playback->b);
  ASSERT_EQ(jumps.size(), tavik_animation::layout::kPlaybackJumpSize / 4);
  EXPECT_GE(jumps[tavik_animation::layout::kPlaybackJumps / 4], 1U) << "the walk never jumped";
}

}  // namespace
}  // namespace tavik_scene_runtime::motion_matching
