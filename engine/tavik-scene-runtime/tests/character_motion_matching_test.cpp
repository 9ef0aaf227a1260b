/*
 * Checks how character motion becomes motion matching queries, from trajectory features up to the
 * composer's per-frame update. The pure helpers are driven by tables of inputs and expected
 * values. The composer runs against a matcher that records calls and copies their arguments, so
 * call order, tick times and query contents can be compared after each update. Setting toggles are
 * shared by the whole test program, so a test that changes one has to put it back, either in its
 * own last lines or through the fixture's destructor. The last test builds a database from a clip
 * and reads its bytes back as floats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_scene_runtime/character_motion_matching.hpp"
#include "tavik_scene_runtime/gpu_motion_matching.hpp"
#include "tavik_scene_runtime/settings.hpp"
#include "tavik_scene_runtime/wind.hpp"

namespace tavik_scene_runtime::motion_matching {
namespace {

using character_controller::kNeutralTrajectoryFeatures;

TEST(MotionMatchingAndClothWindSettings, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  // A row holds the toggle's id, its type name and its value as text. The first id is the one
  // kUseController reports in TheTrajectoryToggleIsReadOnEveryCall.
  constexpr tavik_feature_toggles::testing::ExpectedToggle kExpected[] = {
      {"9343c3a04732b178", "bool", "true"},
      {"9cc0ca73bd6f43f5", "f32", "0.27"},
      {"cfd67bd5d30bab9d", "f32", "0.1"},
      {"e1cbe6b5a2ebd452", "bool", "false"},
      {"c274966940d0ed8f", "f32", "0.333"},
      {"d2b4d27f2823010f", "bool", "true"},
      {"4b44f3a517004ef0", "bool", "true"},
      {"e295534f816850ff", "tavik_scene_runtime::procedural_mesh::cloth::ClothWindSettings",
       R"({"enabled": false, "scale": 8.0, "min_facing": 0.15})"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(kExpected), "");
}

TEST(CharacterController, TrajectoryIsSeenFromTheReferenceSample) {
  // At (10, 5, 20), a quarter turn about +y: the character faces world +x. glm takes w first.
  const float h = std::sqrt(0.5F);
  character_controller::CharacterControllerState state;
  // Sample 0 is the reference that the other three are measured against. The twelve features are
  // three (x, z) offsets followed by three (x, z) facing directions, all in the reference's frame.
  state.orientations = {glm::quat(h, 0, h, 0), glm::quat(1, 0, 0, 0), glm::quat(h, 0, h, 0), glm::quat(0, 0, 1, 0)};
  // Sample 3 lies at world offset (0, 0, -2). Undoing the reference's quarter turn makes that (2,
  // 0), the third offset pair. Sample 2 differs in height alone, and height is dropped.
  state.positions = {glm::vec3(10, 5, 20), glm::vec3(11, 5, 20), glm::vec3(10, 8, 20), glm::vec3(10, 5, 18)};
  // Ahead is (0, 1); straight above is no offset; world -z lies to the right. The identity faces
  // the character's -x, the reference straight ahead, a half turn its +x.
  const character_controller::TrajectoryFeatures expected = {0, 1, 0, 0, 2, 0, -1, 0, 0, 1, 1, 0};
  const auto features = character_controller::trajectory_features(state);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_NEAR(features[i], expected[i], 1e-6F) << i;
}

TEST(CharacterController, EverySampleAtTheReferenceGivesTheNeutralBlock) {
  // The axis is tilted on purpose: the reference's rotation has to cancel completely, not just its
  // turn about y, to leave zero offsets and facings of (0, 1).
  const glm::quat turned = glm::angleAxis(0.7F, glm::normalize(glm::vec3(1, 2, 3)));
  character_controller::CharacterControllerState state;
  state.orientations.fill(turned);
  state.positions.fill(glm::vec3(-4, 2, 9));
  const auto features = character_controller::trajectory_features(state);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_NEAR(features[i], character_controller::kNeutralTrajectoryFeatures[i], 1e-6F) << i;
  }
}

TEST(CharacterController, AQuaternionIsUsedAsStoredWithoutNormalising) {
  // Twice the identity has squared length 4: offsets and directions come out four times as long.
  character_controller::CharacterControllerState state;
  // Rotating by q v q* multiplies length by the squared length of q, here 4. A facing is rotated
  // twice, once by its own sample and once by the reference, hence 4 x 4 = 16 in features[7].
  state.orientations.fill(glm::quat(2, 0, 0, 0));
  state.positions = {glm::vec3(0), glm::vec3(1, 0, 0), glm::vec3(0, 0, 1), glm::vec3(0)};
  const auto features = character_controller::trajectory_features(state);
  EXPECT_FLOAT_EQ(features[0], 4.0F);
  EXPECT_FLOAT_EQ(features[3], 4.0F);
  EXPECT_FLOAT_EQ(features[7], 16.0F) << "the forward direction of a length-2 sample is already 4 long";
}

TEST(CharacterController, TheTrajectoryToggleIsReadOnEveryCall) {
  EXPECT_EQ(character_controller::kUseController->id(), "9343c3a04732b178");
  EXPECT_TRUE(character_controller::trajectory_features_enabled());
  character_controller::kUseController.set(false);
  EXPECT_FALSE(character_controller::trajectory_features_enabled());
  // Put back to true because later tests read the same toggle.
  character_controller::kUseController.set(true);
  EXPECT_TRUE(character_controller::trajectory_features_enabled());
}

TEST(MotionMatching, HorizonFrames) {
  struct Case {
    float seconds, rate;
    std::uint32_t frames;
  };
  // The product is rounded and then fitted to 32 bits: 0.333 x 30 = 9.99 gives 10 and 2.5 gives 3.
  // Negative and NaN products give 0, and 1e10 saturates. 4294967040 is the largest float below
  // 2^32, so it must pass through unsaturated.
  const Case cases[] = {
      {0.333F, 30.0F, 10},
      {0.25F, 10.0F, 3},
      {-0.25F, 10.0F, 0},
      {-1.0F, 30.0F, 0},
      {std::nanf(""), 30.0F, 0},
      {1e10F, 1.0F, 0xFFFFFFFF},
      {4294967040.0F, 1.0F, 4294967040U},
  };
  for (const Case& c : cases) EXPECT_EQ(horizon_frames(c.seconds, c.rate), c.frames) << c.seconds << " x " << c.rate;
}

TEST(MotionMatching, MotionMatchedTime) {
  // Two ranges, 1 to 2 s and 4 to 5 s. A time inside a range, bounds included, is moved to that
  // range's end, so 1.5 becomes 2 and 4 becomes 5. Other times come back unchanged.
  const MotionMatchedAnimation animation{{{1.0F, 2.0F}, {4.0F, 5.0F}}};
  struct Case {
    const char* name;
    AnimationInstance instance;
    const MotionMatchedAnimation* animation;
    bool ranges_on;
    float expected;
  };
  // The instance's three values are the override flag, the mode and the time. Mode 2 is the one
  // that looks at the ranges; an override, another mode, a null animation or the toggle being off
  // each leave 1.5 as it is.
  const Case cases[] = {
      {"inside", {false, 2, 1.5F}, &animation, true, 2.0F},
      {"at a start", {false, 2, 4.0F}, &animation, true, 5.0F},
      {"at an end", {false, 2, 2.0F}, &animation, true, 2.0F},
      {"between ranges", {false, 2, 3.0F}, &animation, true, 3.0F},
      {"before every range", {false, 2, 0.5F}, &animation, true, 0.5F},
      {"after every range", {false, 2, 7.0F}, &animation, true, 7.0F},
      {"override", {true, 2, 1.5F}, &animation, true, 1.5F},
      {"other mode", {false, 1, 1.5F}, &animation, true, 1.5F},
      {"not loaded", {false, 2, 1.5F}, nullptr, true, 1.5F},
      {"setting off", {false, 2, 1.5F}, &animation, false, 1.5F},
  };
  for (const Case& c : cases) {
    animation_composer::kMotionMatchedRanges.set(c.ranges_on);
    EXPECT_EQ(motion_matched_time(c.instance, c.animation), c.expected) << c.name;
  }
  // This test has no fixture to restore the toggle, so it does so itself after the last row.
  animation_composer::kMotionMatchedRanges.set(true);
}

// The arguments of one dispatch_tick call, held by value so that a test can read them after update
// has returned.
struct Dispatch {
  MotionMatchingFrame frame;
  float tick_time;
  std::vector<MotionMatchingQuery> queries;
};

// Stands in for the real matcher. The composer owns it, so it writes to vectors that belong to the
// fixture, which must outlive it.
class RecordingMatcher final : public MotionMatcher {
 public:
  explicit RecordingMatcher(std::vector<std::string>& calls, std::vector<Dispatch>& dispatches)
      : calls_(calls), dispatches_(dispatches) {}
  void poll_captures() override { calls_.push_back("poll_captures"); }
  void dispatch_tick(MotionMatchingFrame& frame, float tick_time,
                     std::span<const MotionMatchingQuery> queries) override {
    calls_.push_back("dispatch_tick");
    // The span is a view of the caller's memory, so the queries are copied out before the call
    // ends.
    dispatches_.push_back({frame, tick_time, {queries.begin(), queries.end()}});
  }

 private:
  std::vector<std::string>& calls_;
  std::vector<Dispatch>& dispatches_;
};

class MotionMatchingComposerTest : public ::testing::Test {
 protected:
  MotionMatchingComposerTest() : composer(std::make_unique<RecordingMatcher>(calls, dispatches)) {
    // One byte of features is enough to count as loaded. The second database has a valid key but
    // no features, which update treats as not ready yet.
    loaded = composer.motion_databases().insert(MotionDatabase{MotionDatabase::Features{{std::byte{1}}, {}}});
    unloaded = composer.motion_databases().insert(MotionDatabase{});
  }
  // Runs after every test of the fixture, also when an ASSERT has ended the test early, so changed
  // toggles do not leak into the next one.
  ~MotionMatchingComposerTest() override {
    motion_matching::kMotionMatchingFlag.set(false);
    character_controller::kUseController.set(true);
    motion_matcher::kTicks.set(true);
    motion_matcher::kHorizonSeconds.set(0.333F);
  }

  // The indices 11 and 22 show which of the two entries a query picked. The controller positions
  // spread along z so that the features differ from the neutral block.
  MotionMatchedCharacter walker(std::uint8_t mode = 0, std::uint8_t selector = 0) {
    MotionMatchedCharacter c;
    c.database = loaded;
    c.mode = mode;
    c.selector = selector;
    c.alternating_indices = {11, 22};
    c.value = 0x1234;
    c.parameter = 9;
    c.controller.positions = {glm::vec3(0), glm::vec3(0, 0, 1), glm::vec3(0, 0, 2), glm::vec3(0, 0, 3)};
    return c;
  }

  // The vectors are declared before the composer because members are built in this order and
  // destroyed in reverse: the matcher holds references to both for its whole life.
  std::vector<std::string> calls;
  std::vector<Dispatch> dispatches;
  MotionMatchingComposer composer;
  tavik_collections::SlotKey loaded, unloaded;
  MotionMatchingFrame frame{};
};

TEST_F(MotionMatchingComposerTest, NoCharactersDoesNothing) {
  // A nonzero count shows whether update touches it. With no characters it returns before polling
  // and leaves the 4 alone.
  composer.pending_count() = 4;
  composer.update(frame, 0.02F);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(composer.pending_count(), 4U);
}

TEST_F(MotionMatchingComposerTest, SuspendedOnlyCollectsResults) {
  composer.characters().push_back(walker());
  composer.set_suspended(true);
  // Suspension still polls for finished captures, but it returns before the count is cleared,
  // unlike an update that runs on.
  composer.pending_count() = 4;
  composer.update(frame, 0.02F);
  EXPECT_EQ(calls, std::vector<std::string>{"poll_captures"});
  EXPECT_EQ(composer.pending_count(), 4U);
}

TEST_F(MotionMatchingComposerTest, OneQueryPerLoadedCharacter) {
  composer.characters().push_back(walker(0, 1));  // second entries
  composer.characters().push_back(walker(2, 1));  // uncontrolled: first entries, mode 0, idle input
  auto waiting = walker();
  waiting.database = unloaded;  // skipped until loaded
  composer.characters().push_back(waiting);
  composer.characters().push_back(walker(1, 0));  // first entries
  composer.pending_count() = 4;
  composer.update(frame, 0.02F);

  EXPECT_EQ(calls, (std::vector<std::string>{"poll_captures", "dispatch_tick"}));
  // The count restarts at 0 on each update that gets this far, and the recording matcher adds
  // nothing to it.
  EXPECT_EQ(composer.pending_count(), 0U);
  ASSERT_EQ(dispatches.size(), 1U);
  EXPECT_FLOAT_EQ(dispatches[0].tick_time, 0.02F);
  const auto& q = dispatches[0].queries;
  ASSERT_EQ(q.size(), 3U);
  const auto& chars = composer.characters();
  EXPECT_EQ(q[0].selected_index, 22U);
  // The query points into the composer's own character list. The comparison holds because nothing
  // is appended to that list after update.
  EXPECT_EQ(q[0].selected_entry, &chars[0].alternating_entries[1]);
  EXPECT_EQ(q[0].controller_input, character_controller::trajectory_features(chars[0].controller));
  // Guards the check above: had the features been neutral, it could not tell a controlled
  // character from an idle one.
  EXPECT_NE(q[0].controller_input, kNeutralTrajectoryFeatures);
  EXPECT_EQ(q[0].mode, 0U);
  EXPECT_EQ(q[1].selected_index, 11U);
  EXPECT_EQ(q[1].mode, 0U);
  EXPECT_EQ(q[1].controller_input, kNeutralTrajectoryFeatures);
  EXPECT_EQ(q[2].selected_index, 11U);
  EXPECT_EQ(q[2].mode, 1U);
  for (const auto& query : q) {
    // The horizon setting of 0.333 s gives 10 frames at 30 frames per second, as in the
    // HorizonFrames table.
    EXPECT_EQ(query.horizon_frames, 10U);
    EXPECT_FALSE(query.fixed_step);
    EXPECT_EQ(query.character_value, 0x1234U);
    EXPECT_EQ(query.database_features, &composer.motion_databases().get(loaded)->features->features);
    // walker sets no transform, so this is the default: the identity as three rows of four.
    EXPECT_EQ(query.transform, (std::array<float, 12>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
  }
}

TEST_F(MotionMatchingComposerTest, FixedStepTicksAtOneSixtiethAndIgnoresTheSelector) {
  motion_matching::kMotionMatchingFlag.set(true);
  // Selector 2 names neither of the two entries. With the flag on, the first entry is used and the
  // 0.5 s step is replaced by 1/60 s.
  composer.characters().push_back(walker(0, 2));
  composer.update(frame, 0.5F);
  ASSERT_EQ(dispatches.size(), 1U);
  EXPECT_EQ(dispatches[0].tick_time, 0.016666668F);
  EXPECT_TRUE(dispatches[0].queries[0].fixed_step);
  EXPECT_EQ(dispatches[0].queries[0].selected_index, 11U);
}

TEST_F(MotionMatchingComposerTest, SettingsGateTicksAndControllerInput) {
  composer.characters().push_back(walker());
  character_controller::kUseController.set(false);
  composer.update(frame, 0.00001F);
  ASSERT_EQ(dispatches.size(), 1U);
  EXPECT_EQ(dispatches[0].tick_time, 0.0001F) << "the tick gate's minimum";
  EXPECT_EQ(dispatches[0].queries[0].controller_input, kNeutralTrajectoryFeatures);

  motion_matcher::kTicks.set(false);
  composer.pending_count() = 3;
  // A refused tick still clears the pending count, but the gate's own count stays at the 1 tick
  // from above.
  composer.update(frame, 0.02F);
  EXPECT_EQ(dispatches.size(), 1U) << "a refused tick dispatches nothing";
  EXPECT_EQ(composer.pending_count(), 0U);
  EXPECT_EQ(composer.tick_gate().ticks(), 1U);

  motion_matcher::kTicks.set(true);
  motion_matcher::kHorizonSeconds.set(-1.0F);
  composer.update(frame, 0.02F);
  EXPECT_EQ(dispatches.back().queries[0].horizon_frames, 0U);
}

// A frame clock that hands a NaN or infinite step still ticks, at the shortest
// step: the tick time the kernels divide by stays finite and positive.
TEST_F(MotionMatchingComposerTest, ANaNOrInfiniteStepTicksAtTheShortestStep) {
  composer.characters().push_back(walker());
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float dt;
    // Finite steps above the minimum have no upper limit here: 1e9 passes through unchanged, while
    // positive infinity falls to the minimum.
    float tick_time;
  } cases[] = {{std::nanf(""), 0.0001F}, {inf, 0.0001F}, {-inf, 0.0001F},
               {0.0F, 0.0001F},          {0.05F, 0.05F}, {1e9F, 1e9F}};
  for (const auto& c : cases) {
    const std::size_t before = dispatches.size();
    composer.update(frame, c.dt);
    ASSERT_EQ(dispatches.size(), before + 1) << c.dt;
    EXPECT_EQ(dispatches.back().tick_time, c.tick_time) << c.dt;
    EXPECT_TRUE(std::isfinite(1.0F / dispatches.back().tick_time)) << c.dt;
  }
  EXPECT_EQ(composer.tick_gate().ticks(), std::size(cases));
}

TEST_F(MotionMatchingComposerTest, OnlyUnloadedDatabasesDispatchNothing) {
  auto waiting = walker();
  waiting.database = unloaded;
  composer.characters().push_back(waiting);
  // Cleared to 0 although nothing is dispatched, because a character exists; with an empty list
  // the count would have stayed.
  composer.pending_count() = 2;
  composer.update(frame, 0.02F);
  EXPECT_EQ(calls, std::vector<std::string>{"poll_captures"});
  EXPECT_EQ(composer.pending_count(), 0U);
}

TEST_F(MotionMatchingComposerTest, GoneDatabaseStopsTheProgram) {
  auto lost = walker();
  // Inserting and then removing leaves a stale key. That differs from a database without features,
  // which is skipped: a stale key ends the program.
  lost.database = composer.motion_databases().insert(MotionDatabase{});
  composer.motion_databases().remove(lost.database);
  composer.characters().push_back(lost);
  // The update runs in a child process, so its end does not stop the remaining tests.
  EXPECT_DEATH(composer.update(frame, 0.02F), "which is gone");
}

}  // namespace
}  // namespace tavik_scene_runtime::motion_matching

namespace tavik_scene_runtime::motion_matching {
namespace {

// Without a skeleton, a clip standing in place gives each of its frames the
// still trajectory, which is then its mean: the frames are stored
// normalised, all 0: without a skeleton a clip that animates its root has
// no root to follow either. A rate that is no rate gives no database.
TEST(MotionMatching, TrajectoryDatabaseOfAClip) {
  // Frames are duration x rate plus one for the frame at time 0: 0.5 s at 30 gives 16, and a clip
  // of no length still gives 1. An empty count means that no database is expected.
  const struct {
    float duration;
    float rate;
    std::vector<std::uint32_t> animated;
    std::optional<std::size_t> frames;
  } cases[] = {
      {1.0F, 30.0F, {3, 7}, 31},
      {0.5F, 30.0F, {}, 16},
      {0.0F, 30.0F, {}, 1},
      {1.0F, 30.0F, {0, 3}, 31},
      {1.0F, std::nanf(""), {}, {}},
      {1.0F, 0.0F, {}, {}},
      {std::numeric_limits<float>::infinity(), 30.0F, {}, {}},
  };
  for (const auto& c : cases) {
    tavik_model_streamer::StreamedAnimation clip;
    clip.duration = c.duration;
    clip.animated_targets = c.animated;
    const auto database = motion_database(clip, nullptr, c.rate);
    ASSERT_EQ(database.has_value(), c.frames.has_value()) << c.duration << " s at " << c.rate;
    if (!database) continue;
    const std::size_t words = database->features.size() / sizeof(float);
    // The first row holds the weights and each frame adds a row after it, so 31 frames take 32
    // rows.
    ASSERT_EQ(words, (*c.frames + 1) * kTrajectoryWords) << c.duration;
    std::vector<float> values(words);
    // The features are raw bytes, so they are copied into floats rather than read through a cast
    // pointer.
    std::memcpy(values.data(), database->features.data(), database->features.size());
    // The positions' six words and the facings' six share the cost evenly.
    for (std::size_t k = 0; k < kTrajectoryWords; ++k) {
      EXPECT_EQ(values[k], values[k < 6 ? 0 : 6]) << "weight " << k;
    }
    // Six equal weights that sum to 1 are 1/6 each, for the positions and again for the facings.
    EXPECT_NEAR(std::accumulate(values.begin(), values.begin() + 6, 0.0F), 1.0F, 1e-6F);
    EXPECT_NEAR(std::accumulate(values.begin() + 6, values.begin() + kTrajectoryWords, 0.0F), 1.0F, 1e-6F);
    for (std::size_t f = 0; f < *c.frames; ++f) {
      for (std::size_t k = 0; k < kTrajectoryWords; ++k) {
        EXPECT_EQ(values[(f + 1) * kTrajectoryWords + k], 0.0F) << "frame " << f;
      }
    }
    std::vector<float> statistics(database->normalization.size() / sizeof(float));
    std::memcpy(statistics.data(), database->normalization.data(), database->normalization.size());
    ASSERT_EQ(statistics.size(), 2 * kTrajectoryWords);
    // The statistics are interleaved, mean then scale for each word. A scale of 0 for a constant
    // word would make normalising divide by zero, so it is 1.
    for (std::size_t k = 0; k < kTrajectoryWords; ++k) {
      EXPECT_EQ(statistics[2 * k], kNeutralTrajectoryFeatures[k]) << "mean of word " << k;
      EXPECT_EQ(statistics[2 * k + 1], 1.0F) << "a word that never changes keeps its scale";
    }
  }
}

}  // namespace
}  // namespace tavik_scene_runtime::motion_matching
