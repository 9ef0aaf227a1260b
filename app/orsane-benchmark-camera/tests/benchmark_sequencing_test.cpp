/*
 * Tests the benchmark camera sequencing: finding the two cameras, running the clock through the
 * main sequence into the egg pan, picking other cameras, and deriving frame counts. Scenes are
 * plain in-memory lists, and the animated paths move along x, mostly at one unit per second, so
 * the x of the driven camera tells which local time is being played. Most tests build a sequence,
 * advance it, and compare its state, its camera and its log lines. Toggles and captured logs are
 * global state, which the fixture resets around each of its tests.
 */
#include "orsane_benchmark_camera/benchmark_sequencing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/registry.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_global_time/duration.hpp"

namespace orsane_benchmark_camera {
namespace testing {
// Declared with the other stand-ins in the photo-mode tests.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kTimelineSpeed;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kPauseAnimations;
}  // namespace testing
namespace {

using namespace std::chrono_literals;
using orsane_core::toggles::kBenchmarkDuration;
using orsane_core::toggles::kBenchmarkMode;
using tavik_foundation::log::Level;

// A camera path moving along x from 0 to `seconds` over `seconds`.
tavik_camera::CameraAnimation linear_path(float seconds) {
  tavik_camera::CameraAnimationKeys keys;
  tavik_camera::CameraAnimationKeys::Node node;
  // The end position equals the duration, so x reads as seconds: at 12 s the camera is at x = 12.
  node.position_keys = {{0.0F, glm::vec3(0.0F)}, {seconds, glm::vec3(seconds, 0.0F, 0.0F)}};
  node.position_interpolation = 1;
  node.rotation_keys = {{0.0F, glm::quat(1.0F, 0.0F, 0.0F, 0.0F)}};
  node.rotation_interpolation = 1;
  keys.nodes.push_back(node);
  // The duration is stored as whole seconds plus a nanosecond remainder, so 2.5 becomes 2 and
  // 500000000.
  const auto whole = static_cast<std::uint64_t>(seconds);
  keys.duration_seconds = whole;
  keys.duration_nanoseconds = static_cast<std::uint32_t>(std::lround((seconds - static_cast<float>(whole)) * 1e9));
  auto animation = tavik_camera::CameraAnimation::from_keys(keys);
  // The expectation does not stop the helper, but a path that was refused would have no value to
  // return on the next line.
  EXPECT_TRUE(animation.has_value());
  return *animation;
}

// Leaving out animation_seconds makes a still camera. The x given here is the preset's own place,
// distinct from the animated path that starts at 0, so a test can tell which of the two the rig
// shows.
PresetCamera preset(std::string name, std::optional<float> animation_seconds, float x = 0.0F) {
  PresetCamera camera;
  camera.name = std::move(name);
  camera.position = glm::vec3(x, 1.0F, 2.0F);
  camera.vertical_fov_radians = 1.0F;
  if (animation_seconds) camera.animation = linear_path(*animation_seconds);
  return camera;
}

// A scene's preset cameras as a plain list.
class CameraList final : public PresetCameras {
 public:
  explicit CameraList(std::vector<PresetCamera> cameras) : cameras_(std::move(cameras)) {}
  std::uint64_t camera_count() const override { return cameras_.size(); }
  std::optional<PresetCamera> camera(std::uint64_t index) const override {
    // Mirrors a scene that has no camera at the index, which the out-of-range swap test relies on.
    if (index >= cameras_.size()) return std::nullopt;
    return cameras_[index];
  }
  bool picker_ui(std::uint64_t& selected) const override {
    if (!pick) return false;
    selected = *pick;
    return true;
  }
  // What the picker reports as the user's choice. While empty, picker_ui returns false and leaves
  // the selection untouched.
  std::optional<std::uint64_t> pick;

 private:
  std::vector<PresetCamera> cameras_;
};

// A free camera at 0, the main sequence (30 s) at 1, the egg pan (10 s) at 2.
CameraList benchmark_scene() {
  return CameraList(
      {preset("overview", 4.0F, 7.0F), preset("main-sequence", 30.0F), preset("egg-pan-sequence", 10.0F, 3.0F)});
}

// Gives each test the same starting point: no captured logs, benchmark mode on, no duration
// override and normal timeline speed. Other toggles a test changes, such as the start time or the
// manual pause, have to be put back by that test.
class SequencingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavik_foundation::testing::capture_logs().clear();
    kBenchmarkMode.set(true);
    kBenchmarkDuration.set(std::nullopt);
    testing::kTimelineSpeed.set(1.0F);
  }
  // Restores the same values afterwards, so that changed global toggles do not leak into tests
  // outside this fixture.
  void TearDown() override { SetUp(); }

  static std::size_t logged(Level level, std::string_view message) {
    std::size_t count = 0;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      // Level, target and the full text must all match, so a change in the wording of a message
      // shows up as a count of 0.
      if (record.level == level && record.target == kSequencingLogTarget && record.message == message) ++count;
    }
    return count;
  }
  static BenchmarkSequencing sequencing(const PresetCameras& scene) {
    // Succeeds only for a scene with both named, animated cameras and with benchmark mode on,
    // which SetUp has set.
    auto found = BenchmarkSequencing::find_sequence(scene);
    EXPECT_TRUE(found.has_value());
    return std::move(*found);
  }
  // The x of the rig's position target after the driver has run.
  static float driven_x(BenchmarkSequencing& sequence) {
    // The pose is written into the rig when the driver is applied, so this has to run after
    // advance for x to reflect the new clock. The call changes the sequence's camera.
    sequence.camera_driver()->apply(sequence.camera(), 0.0F);
    return sequence.camera().rig.position_driver.position.x;
  }
};

// Benchmark mode off is a silent refusal, while a scene that lacks a usable camera is refused with
// one warning. Names are compared with case.
TEST_F(SequencingTest, FindSequenceNeedsBothCamerasWithAnimationsAndTheBenchmarkMode) {
  constexpr std::string_view kWarning = "Could not find or match animation data for benchmark in scene data.";
  struct Case {
    const char* what;
    std::vector<PresetCamera> cameras;
    bool benchmark_mode;
    bool found;
    std::size_t warnings;
  };
  const std::vector<Case> cases{
      {"both", {preset("main-sequence", 30.0F), preset("egg-pan-sequence", 10.0F)}, true, true, 0},
      {"mode off", {preset("main-sequence", 30.0F), preset("egg-pan-sequence", 10.0F)}, false, false, 0},
      {"no egg pan", {preset("main-sequence", 30.0F)}, true, false, 1},
      {"no main", {preset("egg-pan-sequence", 10.0F)}, true, false, 1},
      {"egg pan without animation", {preset("main-sequence", 30.0F), preset("egg-pan-sequence", {})}, true, false, 1},
      {"names differ in case", {preset("Main-Sequence", 30.0F), preset("egg-pan-sequence", 10.0F)}, true, false, 1},
  };
  for (const Case& c : cases) {
    // Cleared for each case, since the warning count would otherwise add up over the table.
    tavik_foundation::testing::capture_logs().clear();
    kBenchmarkMode.set(c.benchmark_mode);
    const auto found = BenchmarkSequencing::find_sequence(CameraList(c.cameras));
    EXPECT_EQ(found.has_value(), c.found) << c.what;
    EXPECT_EQ(logged(Level::Warn, kWarning), c.warnings) << c.what;
  }
}

TEST_F(SequencingTest, StartsOnTheMainCameraAndItsAnimation) {
  const CameraList scene = benchmark_scene();
  BenchmarkSequencing sequence = sequencing(scene);
  EXPECT_EQ(sequence.active(), ActiveSequence::Main);
  EXPECT_EQ(sequence.elapsed(), 0ns);
  EXPECT_EQ(sequence.active_camera_index(), 1U);
  EXPECT_EQ(sequence.main_length(), 30s);
  // The preset's field of view in degrees on the camera.
  EXPECT_NEAR(tavik_camera::vertical_fov_degrees(sequence.camera().lens), 57.29578F, 0.05F);
  // The path covers 30 units in 30 s, so 12 s puts the camera at 12.
  sequence.advance(12s);
  EXPECT_NEAR(driven_x(sequence), 12.0F, 1e-4F);
}

TEST_F(SequencingTest, TheStartToggleStartsTheClockThereAndTheCameraAtItsPose) {
  const CameraList scene = benchmark_scene();
  // Set by its identifier, as "dev.yaml" sets it.
  const auto set_start = [](float seconds) {
    return tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
        "9c2fbaaa7e5ff87a", [&](tavik_feature_toggles::DynFeatureToggle* toggle) {
          // True only if the toggle exists and accepts the value, so a wrong identifier fails the
          // assertion below instead of leaving the test to run from zero.
          return toggle != nullptr && toggle->set_from_json(seconds).has_value();
        });
  };
  ASSERT_TRUE(set_start(12.0F));
  BenchmarkSequencing sequence = sequencing(scene);
  // The start time is taken when the sequence is built, so the toggle can go back to 0 at once and
  // the clock still reads 12 s. Resetting it before the checks also keeps it from reaching later
  // tests.
  EXPECT_TRUE(set_start(0.0F));
  EXPECT_EQ(sequence.active(), ActiveSequence::Main);
  EXPECT_EQ(sequence.elapsed(), 12s);
  EXPECT_NEAR(driven_x(sequence), 12.0F, 1e-4F);
  EXPECT_EQ(sequencing(scene).elapsed(), 0ns);
}

TEST_F(SequencingTest, ClockSwitchesToTheEggPanPastTheMainLengthAndBackWhenItRunsBackwards) {
  const CameraList scene = benchmark_scene();
  BenchmarkSequencing sequence = sequencing(scene);
  // The switch needs a clock strictly greater than the main length: 30 s is still Main, 32 s is
  // EggPan.
  sequence.advance(30s);
  EXPECT_EQ(sequence.active(), ActiveSequence::Main) << "exactly the main length is still the main sequence";
  sequence.advance(2s);
  EXPECT_EQ(sequence.active(), ActiveSequence::EggPan);
  EXPECT_EQ(sequence.active_camera_index(), 2U);
  EXPECT_EQ(logged(Level::Info, "Switching active sequence from Main to EggPan at time 32s"), 1U);
  // The egg pan plays from its own start, looped over its 10 s.
  EXPECT_NEAR(driven_x(sequence), 2.0F, 1e-4F);
  // The clock is now 45 s, which is 15 s into the egg pan, and looping over 10 s gives 5.
  sequence.advance(13s);
  EXPECT_NEAR(driven_x(sequence), 5.0F, 1e-3F);

  // A negative speed runs the clock backwards: 45 s less 15 s is 30 s, which belongs to the main
  // sequence again.
  testing::kTimelineSpeed.set(-1.0F);
  sequence.advance(15s);
  EXPECT_EQ(sequence.active(), ActiveSequence::Main);
  EXPECT_EQ(sequence.elapsed(), 30s);
  EXPECT_EQ(logged(Level::Info, "Switching active sequence from EggPan to Main at time 30s"), 1U);
  sequence.advance(100s);
  EXPECT_EQ(sequence.elapsed(), 0ns) << "the clock stops at zero";
}

TEST_F(SequencingTest, TimelineSpeedScalesTheClock) {
  const CameraList scene = benchmark_scene();
  struct Case {
    float speed;
    std::chrono::nanoseconds step;
    std::chrono::nanoseconds elapsed;
  };
  // Each step is multiplied by the speed: 4 s at 0.25 is 1 s, and a speed of 0 holds the clock.
  for (const Case& c : {Case{1.0F, 500ms, 500ms}, Case{2.0F, 500ms, 1s}, Case{0.0F, 5s, 0ns}, Case{0.25F, 4s, 1s}}) {
    BenchmarkSequencing sequence = sequencing(scene);
    testing::kTimelineSpeed.set(c.speed);
    sequence.advance(c.step);
    EXPECT_EQ(sequence.elapsed(), c.elapsed) << c.speed;
    EXPECT_EQ(sequence.active(), ActiveSequence::Main);
  }
  // A NaN speed leaves the clock alone.
  testing::kTimelineSpeed.set(1.0F);
  BenchmarkSequencing sequence = sequencing(scene);
  // One second at normal speed gives a nonzero clock, so the check below can tell an untouched
  // clock from one reset to zero.
  sequence.advance(1s);
  testing::kTimelineSpeed.set(std::nanf(""));
  sequence.advance(1s);
  EXPECT_EQ(sequence.elapsed(), 1s);
}

TEST_F(SequencingTest, RunLengthAndFrameCounts) {
  const CameraList scene = benchmark_scene();
  const BenchmarkSequencing sequence = sequencing(scene);
  // 1/60 s as a fixed frame time is made: cut to whole nanoseconds.
  const auto sixtieth = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1.0 / 60.0));
  EXPECT_EQ(sequence.benchmark_duration(), (BenchmarkDuration{BenchmarkDuration::TimeSeconds{30.0F}}));
  EXPECT_EQ(sequence.frames_in_sequence(sixtieth), 1800U);
  EXPECT_EQ(sequence.frames_in_sequence(1s), 30U);
  // 30 divided by 7 is about 4.29.
  EXPECT_EQ(sequence.frames_in_sequence(7s), 4U) << "truncated";
  EXPECT_EQ(sequence.frames_in_sequence(0ns), std::nullopt);
  // 30 s holds 30000000000 steps of 1 ns, more than 32 bits can count, so the result stays at the
  // largest value.
  EXPECT_EQ(sequence.frames_in_sequence(1ns), 4294967295U) << "saturated";
  // The speed is the natural frame count over the wanted one: 1800 / 900 plays the sequence twice
  // as fast. Zero wanted frames or a zero frame time give no speed.
  EXPECT_NEAR(*sequence.timeline_speed_for_frames(900, sixtieth), 2.0F, 1e-4F);
  EXPECT_NEAR(*sequence.timeline_speed_for_frames(1800, sixtieth), 1.0F, 1e-4F);
  EXPECT_EQ(sequence.timeline_speed_for_frames(0, sixtieth), std::nullopt);
  EXPECT_EQ(sequence.timeline_speed_for_frames(1800, 0ns), std::nullopt);

  struct Case {
    std::optional<BenchmarkDuration> override;
    std::optional<std::uint32_t> frames;
  };
  // Only a positive time converts to frames: 10 s at a sixtieth is 600. A length given in recorded
  // frames, or a time of zero or less, gives neither a frame count nor a speed.
  const std::vector<Case> overrides{
      {BenchmarkDuration{BenchmarkDuration::RecordedFrames{60}}, std::nullopt},
      {BenchmarkDuration{BenchmarkDuration::TimeSeconds{10.0F}}, 600U},
      {BenchmarkDuration{BenchmarkDuration::TimeSeconds{0.0F}}, std::nullopt},
      {BenchmarkDuration{BenchmarkDuration::TimeSeconds{-3.0F}}, std::nullopt},
  };
  for (const Case& c : overrides) {
    kBenchmarkDuration.set(c.override);
    EXPECT_EQ(sequence.benchmark_duration(), *c.override);
    EXPECT_EQ(sequence.frames_in_sequence(sixtieth), c.frames);
    EXPECT_EQ(sequence.timeline_speed_for_frames(60, sixtieth).has_value(), c.frames.has_value());
  }
}

TEST_F(SequencingTest, PickingAnotherCameraLeavesTheSequenceAndTheMainCameraReturnsToIt) {
  CameraList scene = benchmark_scene();
  BenchmarkSequencing sequence = sequencing(scene);
  sequence.advance(5s);
  // Camera 1 is the main benchmark camera and its sequence is already running, so the request is
  // only logged and the clock stays at 5 s.
  sequence.swap_camera_index(1, scene);
  EXPECT_EQ(logged(Level::Info,
                   "Benchmark camera sequence selected while running benchmark sequence, camera will not be updated."),
            1U);
  EXPECT_EQ(sequence.elapsed(), 5s) << "nothing changed";

  scene.pick = 0;
  // The UI call passes the picked index on as a swap: the sequence leaves the benchmark, the clock
  // restarts and the rig takes the preset's own place, x = 7, before any driver has run.
  sequence.camera_selection_ui(scene);
  EXPECT_EQ(sequence.active(), ActiveSequence::NonBenchmark);
  EXPECT_EQ(sequence.active_camera_index(), 0U);
  EXPECT_EQ(sequence.elapsed(), 0ns);
  EXPECT_EQ(sequence.camera().rig.position_driver.position.x, 7.0F);
  // The picked camera plays its own animation; past the main length nothing switches.
  sequence.advance(35s);
  EXPECT_EQ(sequence.active(), ActiveSequence::NonBenchmark);
  EXPECT_NEAR(driven_x(sequence), 3.0F, 1e-3F) << "35 s looped over 4 s";

  // The clock stood at 35 s, past the 30 s main length, so the sequence is chosen as EggPan before
  // the clock goes back to zero. The next advance evaluates the new clock and settles on Main.
  sequence.swap_camera_index(1, scene);
  EXPECT_EQ(sequence.active(), ActiveSequence::EggPan) << "taken from the old clock";
  EXPECT_EQ(sequence.elapsed(), 0ns);
  EXPECT_EQ(driven_x(sequence), 0.0F) << "the local time is clamped at zero";
  sequence.advance(1s);
  EXPECT_EQ(sequence.active(), ActiveSequence::Main);
  EXPECT_NEAR(driven_x(sequence), 1.0F, 1e-4F);
}

TEST_F(SequencingTest, AnIndexWithoutCameraChangesOnlyTheActiveSequence) {
  const CameraList scene = benchmark_scene();
  BenchmarkSequencing sequence = sequencing(scene);
  sequence.advance(3s);
  // The scene has cameras 0 to 2. An index beyond them still marks the sequence as NonBenchmark,
  // but the clock, the camera index and the animation being played stay as they were.
  sequence.swap_camera_index(9, scene);
  EXPECT_EQ(sequence.active(), ActiveSequence::NonBenchmark);
  EXPECT_EQ(sequence.elapsed(), 3s);
  EXPECT_EQ(sequence.active_camera_index(), 1U);
  EXPECT_NEAR(driven_x(sequence), 3.0F, 1e-4F);
  // A camera without animation gives the plain driver: the rig keeps its place.
  const CameraList still(
      {preset("main-sequence", 30.0F), preset("egg-pan-sequence", 10.0F), preset("still", {}, 4.0F)});
  BenchmarkSequencing other = sequencing(still);
  other.swap_camera_index(2, still);
  EXPECT_FALSE(other.active_animation().has_value());
  // Here x comes from the preset's place, since there is no path to move the rig.
  EXPECT_EQ(driven_x(other), 4.0F);
}

TEST_F(SequencingTest, TheSequenceAdvancesOnlyWhenNothingHoldsTheCamera) {
  struct Case {
    SequenceGate gate;
    bool paused_by_hand;
    bool advances;
  };
  // The scene must be shown, and each remaining case sets a single hold, so every hold is proved
  // to stop the sequence without help from another. The last case uses the manual pause toggle
  // instead of the gate.
  const std::vector<Case> cases{
      {{.scene_shown = true}, false, true},
      {{.scene_shown = false}, false, false},
      {{.scene_shown = true, .paused = true}, false, false},
      {{.scene_shown = true, .photo_mode_paused = true}, false, false},
      {{.scene_shown = true, .benchmark_stopped = true}, false, false},
      {{.scene_shown = true}, true, false},
  };
  for (const Case& c : cases) {
    testing::kPauseAnimations.set(c.paused_by_hand);
    EXPECT_EQ(sequence_advances(c.gate), c.advances);
  }
  // SetUp does not touch this toggle, so it is put back here.
  testing::kPauseAnimations.set(false);
}

// A main sequence that cuts at 10 s from x = 10 to x = 100 (two keys at one
// time), then runs on to x = 120 at 30 s.
tavik_camera::CameraAnimation path_with_cut() {
  tavik_camera::CameraAnimationKeys keys;
  tavik_camera::CameraAnimationKeys::Node node;
  // Both parts move at one unit per second, so x is the time up to the cut and the time plus 90
  // after it: 11 s gives 101.
  node.position_keys = {{0.0F, glm::vec3(0.0F)},
                        {10.0F, glm::vec3(10.0F, 0.0F, 0.0F)},
                        {10.0F, glm::vec3(100.0F, 0.0F, 0.0F)},
                        {30.0F, glm::vec3(120.0F, 0.0F, 0.0F)}};
  node.position_interpolation = 1;
  node.rotation_keys = {{0.0F, glm::quat(1.0F, 0.0F, 0.0F, 0.0F)}};
  keys.nodes.push_back(node);
  keys.duration_seconds = 30;
  return *tavik_camera::CameraAnimation::from_keys(keys);
}

TEST_F(SequencingTest, AStepAcrossACutInThePathIsACutOfTheView) {
  // Built without an animation because the helper only makes straight paths. The path with the cut
  // is assigned next.
  PresetCamera main = preset("main-sequence", {});
  main.animation = path_with_cut();
  const CameraList scene({main, preset("egg-pan-sequence", 10.0F, 3.0F)});
  BenchmarkSequencing sequence = sequencing(scene);
  // Steps add up on one running clock: 9.9, 9.95, 10, 11, 29.99, 30 and 30.01 s. The order
  // matters, as each row's result depends on the time reached by the rows before it.
  const struct {
    std::chrono::milliseconds step;
    bool cut;
    float x;  // where the camera is after the step
  } steps[] = {
      {9'900ms, false, 9.9F},                             // along the path
      {50ms, false, 9.95F},                               // still before the cut
      {50ms, true, 100.0F},                               // onto it: the pose is the one after
      {1'000ms, false, 101.0F},                           // and on from there
      {18'990ms, false, 119.99F}, {10ms, false, 120.0F},  // at its very end the main sequence stands on its last pose
      {10ms, false, 0.01F},  // past the end the egg pan takes over: a switch, not a cut of the path
  };
  for (const auto& step : steps) {
    sequence.advance(step.step);
    // view_cut describes the latest step only: it is true for the step that lands on 10 s and
    // false again after the next one.
    EXPECT_EQ(sequence.view_cut(), step.cut) << tavik_global_time::duration_debug_text(sequence.elapsed());
    EXPECT_NEAR(driven_x(sequence), step.x, 1e-3F) << tavik_global_time::duration_debug_text(sequence.elapsed());
  }
  EXPECT_EQ(sequence.active(), ActiveSequence::EggPan);
}

// Negative seconds clamp to zero and values too large for the clock give its maximum, while NaN
// gives no value at all, so a caller can tell it from a real zero.
TEST(ClockFromSeconds, RoundsClampsAndSaturates) {
  EXPECT_EQ(clock_from_seconds(1.5F), std::chrono::nanoseconds(1'500'000'000));
  EXPECT_EQ(clock_from_seconds(-2.0F), std::chrono::nanoseconds(0));
  EXPECT_EQ(clock_from_seconds(std::nanf("")), std::nullopt);
  EXPECT_EQ(clock_from_seconds(1e30F), std::chrono::nanoseconds::max());
  EXPECT_EQ(active_sequence_name(ActiveSequence::NonBenchmark), "NonBenchmark");
}

}  // namespace
}  // namespace orsane_benchmark_camera
