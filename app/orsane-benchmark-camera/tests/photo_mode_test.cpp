/*
 * Checks photo mode without a GPU, from naming a capture and finding the Pictures folder to
 * playback, pausing, focus picks and the overlay lines. Most tests create a `PhotoMode` over a
 * temporary folder, hand `update` frames with invented times and inputs, and read its state after
 * each one. No test waits for time to pass, since the idle deadline is compared with the `now` in
 * the input. The toggles that photo mode saves, changes and gives back are global to the process,
 * so the fixture sets them before and after each test.
 */
#include "orsane_benchmark_camera/photo_mode.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <fstream>

#include "../testing/stand_in_toggles.hpp"
#include "orsane_core/toggles.hpp"
#include "tavik_camera/toggles.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_interface/testing/headless_ui.hpp"

namespace orsane_benchmark_camera {
namespace {

using namespace std::chrono_literals;
using tavik_foundation::testing::TempDir;
namespace stand_in = orsane_benchmark_camera::testing;

TEST(CaptureName, LocalTimesInRfc3339WithSeparatorsReplaced) {
  struct Case {
    LocalTime time;
    const char* name;
  };
  // Years are padded to four digits and a leap second of 60 is accepted. Fractions lose their
  // trailing zeros: 500,000,000 ns gives .5 and 1,000 ns gives .000001. An offset of -19,800 s is
  // -05:30, whose sign and colon both become `_`, while a zero offset is written Z.
  const std::vector<Case> cases{
      {{2026, 3, 2, 9, 5, 7, 0, 3600}, "2026_03_02T09_05_07+01_00"},
      {{7, 12, 31, 23, 59, 60, 0, 0}, "0007_12_31T23_59_60Z"},
      {{2026, 3, 2, 9, 5, 7, 500'000'000, -(5 * 3600 + 30 * 60)}, "2026_03_02T09_05_07.5_05_30"},
      {{2026, 3, 2, 9, 5, 7, 123'456'789, 0}, "2026_03_02T09_05_07.123456789Z"},
      {{2026, 3, 2, 9, 5, 7, 1'000, 20 * 3600 + 45 * 60}, "2026_03_02T09_05_07.000001+20_45"},
  };
  for (const Case& c : cases) {
    const auto name = capture_name(c.time);
    // Stops here on a refusal, as the next line dereferences the result.
    ASSERT_TRUE(name.has_value()) << c.name;
    EXPECT_EQ(*name, c.name);
  }
  // The same time as the first case, before its separators are replaced.
  EXPECT_EQ(*format_rfc3339({2026, 3, 2, 9, 5, 7, 0, 3600}), "2026-03-02T09:05:07+01:00");

  // RFC 3339 has room for four year digits and for an offset of whole minutes below 24 hours.
  // 20:45 passes above, while 24:00 is refused here in both directions.
  const std::vector<LocalTime> refused{
      {10000, 1, 1, 0, 0, 0, 0, 0},  // five-digit year
      {2026, 1, 1, 0, 0, 0, 0, 24 * 3600}, {2026, 1, 1, 0, 0, 0, 0, -24 * 3600},
      {2026, 1, 1, 0, 0, 0, 0, 3601},  // offset with seconds
      {2026, 13, 1, 0, 0, 0, 0, 0},
  };
  for (const LocalTime& time : refused) EXPECT_FALSE(capture_name(time).has_value()) << time.year;
}

TEST(LocalTimeNow, MatchesTheSystemClockInTheLocalZone) {
  const std::time_t before = std::time(nullptr);
  const LocalTime now = local_time_now();
  std::tm local{};
  localtime_r(&before, &local);
  // `tm_year` counts from 1900. The seconds are not compared, since the clock may tick between the
  // two readings.
  EXPECT_EQ(now.year, local.tm_year + 1900);
  EXPECT_EQ(now.utc_offset_seconds, local.tm_gmtoff);
  EXPECT_TRUE(capture_name(now).has_value());
}

TEST(UserDirOutput, OneAbsolutePathOrARefusal) {
  // One trailing newline is dropped, and the next line shows that it may also be absent. Spaces
  // inside the path are kept.
  EXPECT_EQ(*parse_user_dir_output("/home/u/Pictures\n"), std::filesystem::path("/home/u/Pictures"));
  EXPECT_EQ(*parse_user_dir_output("/home/u/My Pictures"), std::filesystem::path("/home/u/My Pictures"));
  // The last entry gives its length because a plain literal would end at the NUL and read as "/a",
  // an acceptable path.
  for (const std::string_view bad :
       std::vector<std::string_view>{"", "\n", "Pictures\n", "/a\n/b\n", std::string_view("/a\0b", 4)}) {
    EXPECT_FALSE(parse_user_dir_output(bad).has_value()) << bad;
  }
  // Absolute and on one line, so its 5,001 bytes are the reason for the refusal.
  EXPECT_FALSE(parse_user_dir_output("/" + std::string(5000, 'a')).has_value());
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // An empty `value` removes the variable instead of setting it to an empty string.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string, because the pointer from `getenv` may not survive the `setenv` below.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that did not exist before is removed again. Nested objects for the same name unwind
  // in reverse order, so the outer value comes back before the outer object restores its own.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, so the name must outlive the object; the callers pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PicturesDirectory, FollowsTheUserDirectorySettingsAndFallsBackToHome) {
  TempDir home("orsane-pictures");
  std::filesystem::create_directories(home.path() / "config");
  // The temporary stream closes at the end of the statement, so the file is complete before
  // anything reads it. A folder other than the fallback's "Pictures" shows that the setting was
  // followed.
  std::ofstream(home.path() / "config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  const ScopedEnv home_env("HOME", home.path().string());
  const ScopedEnv config_env("XDG_CONFIG_HOME", (home.path() / "config").string());
  // Needs the desktop's `xdg-user-dir` (package xdg-user-dirs).
  EXPECT_EQ(pictures_directory(), home.path() / "Bilder" / "Orsane");
  {
    // `PATH` now points to a folder without programs, so the lookup program cannot be found and
    // the answer comes from `HOME`. With `HOME` gone as well, no folder is left to return.
    const ScopedEnv no_programs("PATH", home.path().string());
    EXPECT_EQ(pictures_directory(), home.path() / "Pictures" / "Orsane");
    const ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(pictures_directory(), std::nullopt);
  }
}

TEST(FreeCamera, SmoothingFollowsThePrecisionSwitch) {
  struct Case {
    bool precision;
    float position;
    float rotation;
  };
  for (const Case& c : {Case{false, 0.2F, 0.5F}, Case{true, 0.1F, 0.1F}}) {
    // The switch is set before the call, as the function takes no argument and reads the global
    // toggle.
    tavik_camera::kFineCameraControl.set(c.precision);
    const FreeCameraSmoothing smoothing = free_camera_smoothing();
    EXPECT_EQ(smoothing.position, c.position);
    EXPECT_EQ(smoothing.rotation, c.rotation);
  }
  tavik_camera::kFineCameraControl.set(false);
}

// Photo mode over a temporary Pictures folder, with the toggles it touches at
// known values before each test.
class PhotoModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stand_in::kTimelineSpeed.set(1.0F);
    stand_in::kPauseAnimations.set(false);
    stand_in::kAlwaysResetAccumulation.set(true);
    stand_in::kSkyValue.set(10.0F);
    stand_in::kExposureMode.set("AutoExposure");
    stand_in::kDepthOfField.set(false);
    stand_in::kMeshPicker.set(false);
    tavik_camera::kFineCameraControl.set(false);
    orsane_core::toggles::kKioskMode.set(false);
  }
  // Runs the same assignments again, so that a test which ends early does not pass its toggles on
  // to the next one.
  void TearDown() override { SetUp(); }

  // The processor count decides how many writer threads start, and zero makes the start fail. The
  // clock and the kiosk sink keep their defaults.
  PhotoModeEnvironment environment(unsigned processors = 2) {
    PhotoModeEnvironment env;
    env.picture_directory = [this] { return std::optional(pictures_.path() / "Orsane"); };
    env.processor_count = processors;
    return env;
  }

  TempDir pictures_{"orsane-photo-mode"};
};

// A failed start has to leave no trace, so the toggles return to their values from before the
// run's settings: the sky value goes from 10 to 3 and back to 10. This differs from leaving a
// running photo mode, which keeps the run's settings.
TEST_F(PhotoModeTest, AFailedStartSetsBackEveryToggleItWrote) {
  // The run's settings write toggles before the writer is started.
  const auto apply_settings = [] {
    stand_in::kTimelineSpeed.set(4.0F);
    stand_in::kSkyValue.set(3.0F);
  };
  // With no processors the failure comes late, after the settings and the mesh picker were
  // written, so there is something to undo.
  const auto failed = PhotoMode::create(apply_settings, environment(0));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "The operating system reports no processor count");
  EXPECT_FALSE(stand_in::kMeshPicker.get()) << "forced on by the start, set back";
  EXPECT_EQ(stand_in::kTimelineSpeed.get(), 1.0F);
  EXPECT_EQ(stand_in::kSkyValue.get(), 10.0F);

  bool applied = false;
  PhotoModeEnvironment no_pictures = environment();
  // An empty folder is refused earlier, before the settings callback runs.
  no_pictures.picture_directory = [] { return std::nullopt; };
  const auto refused = PhotoMode::create([&] { applied = true; }, no_pictures);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Could not determine picture directory");
  EXPECT_FALSE(applied) << "nothing is written before the folder is known";
}

TEST_F(PhotoModeTest, LeavingRestoresTheSavedTogglesAndKeepsTheSettingsWritten) {
  {
    // The callback runs before the toggles are saved. Speed goes from 1 to 2 here and to 0.5 in
    // the block below, and leaving returns it to 2, not to 1.
    auto mode = PhotoMode::create([] { stand_in::kTimelineSpeed.set(2.0F); }, environment());
    ASSERT_TRUE(mode.has_value()) << mode.error().report();
    EXPECT_EQ((*mode)->picture_directory(), pictures_.path() / "Orsane");
    EXPECT_TRUE(stand_in::kMeshPicker.get());
    EXPECT_EQ((*mode)->pending_capture().state, PendingCapture::kIdle);
    // The user changes the camera and look while photo mode runs.
    stand_in::kDepthOfField.set(true);
    tavik_camera::kFineCameraControl.set(true);
    stand_in::kTimelineSpeed.set(0.5F);
    stand_in::kExposureMode.set("None");
    stand_in::kSkyValue.set(1.0F);
  }
  // The mode was destroyed at the end of the block above, and that is what restores the toggles
  // checked from here on.
  EXPECT_FALSE(stand_in::kDepthOfField.get());
  EXPECT_FALSE(tavik_camera::kFineCameraControl.get());
  EXPECT_EQ(stand_in::kTimelineSpeed.get(), 2.0F) << "saved after the settings were applied";
  EXPECT_EQ(stand_in::kExposureMode.get(), "AutoExposure");
  EXPECT_EQ(stand_in::kSkyValue.get(), 10.0F);
  EXPECT_FALSE(stand_in::kMeshPicker.get());
}

// A capture holds the scene still while it accumulates and gives the three
// toggles back as they were before it, also when a second press comes first.
TEST_F(PhotoModeTest, BeginningACaptureSavesAndStopsTheTimelineAndAccumulates) {
  auto mode = PhotoMode::create({}, environment());
  ASSERT_TRUE(mode.has_value());
  // Values a user might have set, unlike the fixture's speed of 1, so that the restore at the end
  // can be told from a reset to defaults.
  stand_in::kTimelineSpeed.set(3.0F);
  stand_in::kAlwaysResetAccumulation.set(true);
  stand_in::kPauseAnimations.set(false);
  (*mode)->begin_capture(16);
  // A reference into the mode, so it shows the second press and the cancel without being fetched
  // again.
  const PendingCapture& pending = (*mode)->pending_capture();
  EXPECT_EQ(pending.state, PendingCapture::kArmed);
  EXPECT_EQ(pending.delay_frames, 16U);
  EXPECT_EQ(stand_in::kTimelineSpeed.get(), 0.0F);
  EXPECT_FALSE(stand_in::kAlwaysResetAccumulation.get());
  EXPECT_TRUE(stand_in::kPauseAnimations.get());
  (*mode)->begin_capture(0);
  // The second press replaces the delay but not the saved settings. Had it saved again, it would
  // have stored the stopped speed of 0, and the cancel would leave the scene standing still.
  EXPECT_EQ(pending.delay_frames, 0U);
  (*mode)->cancel_capture();
  EXPECT_EQ(stand_in::kTimelineSpeed.get(), 3.0F) << "the values from before the first press";
  EXPECT_TRUE(stand_in::kAlwaysResetAccumulation.get());
  EXPECT_FALSE(stand_in::kPauseAnimations.get());
}

TEST_F(PhotoModeTest, CaptureSettingsAreWrittenOnCancelAndWhenLeavingWithACapturePending) {
  auto mode = PhotoMode::create({}, environment());
  ASSERT_TRUE(mode.has_value());
  PendingCapture& pending = (*mode)->pending_capture();
  // The settings are speed, accumulation reset and animation pause. They differ from the fixture's
  // values in all three, so each write by the cancel can be seen.
  pending = PendingCapture{PendingCapture::kArmed, 0, 3, PhotoModeSettings{0.25F, false, true}};
  (*mode)->cancel_capture();
  EXPECT_EQ(pending.state, PendingCapture::kIdle);
  EXPECT_EQ(stand_in::kTimelineSpeed.get(), 0.25F);
  EXPECT_TRUE(stand_in::kPauseAnimations.get());
  EXPECT_FALSE(stand_in::kAlwaysResetAccumulation.get());

  // Moved away from the capture's values, so that the checks after leaving see a new write and not
  // what the cancel left behind.
  stand_in::kPauseAnimations.set(false);
  stand_in::kAlwaysResetAccumulation.set(true);
  pending = PendingCapture{PendingCapture::kCounting, 0, 3, PhotoModeSettings{3.0F, false, true}};
  // Destroys the mode inside the result, and `pending` refers into it, so it must not be read
  // after this line.
  mode->reset();
  EXPECT_TRUE(stand_in::kPauseAnimations.get());
  EXPECT_FALSE(stand_in::kAlwaysResetAccumulation.get());
  // Leaving writes the capture's settings first and the saved toggles after them. Speed is among
  // the saved ones, so it goes to 3 and then to 1; the other two keep the capture's values.
  EXPECT_EQ(stand_in::kTimelineSpeed.get(), 1.0F) << "the saved speed wins over the capture's";
}

TEST_F(PhotoModeTest, WriterThreadsFollowTheProcessors) {
  // Twelve processors give no more writers than two do, and a single processor gets one.
  for (const auto& [processors, threads] : std::vector<std::pair<unsigned, std::size_t>>{{12, 2}, {2, 2}, {1, 1}}) {
    auto mode = PhotoMode::create({}, environment(processors));
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ((*mode)->writer_thread_count(), threads) << processors;
  }
}

TEST_F(PhotoModeTest, UpdateSwitchesPlaybackRestartsWhenIdleAndTracksTheCaptureSnapshot) {
  auto created = PhotoMode::create({}, environment());
  ASSERT_TRUE(created.has_value());
  PhotoMode& mode = **created;
  const auto start = std::chrono::steady_clock::now();
  PhotoModeFrameInput input{.now = start};

  // The update that takes over from automatic playback writes these to the toggles, which started
  // at speed 1 and not paused.
  mode.pending_capture().settings = PhotoModeSettings{0.0F, false, true};
  input.binding_newly_pressed = true;
  mode.idle_deadline = start + 10s;
  EXPECT_FALSE(mode.update(input));
  EXPECT_EQ(mode.playback_state, PhotoMode::kManual) << "input ends automatic playback";
  EXPECT_EQ(stand_in::kTimelineSpeed.get(), 0.0F);
  EXPECT_TRUE(stand_in::kPauseAnimations.get());

  // `pause_was_pressed` is false by default, so this reads as a press that began in this frame.
  input = PhotoModeFrameInput{.now = start + 1s, .pause_pressed = true};
  EXPECT_FALSE(mode.update(input));
  EXPECT_EQ(mode.playback_state, PhotoMode::kPaused);
  input.pause_was_pressed = true;  // held, not pressed again
  mode.update(input);
  EXPECT_EQ(mode.playback_state, PhotoMode::kPaused);
  // The input counts as up in the previous frame again, so this is a second press, and it leads
  // back to the manual state that the first one interrupted.
  input.pause_was_pressed = false;
  mode.update(input);
  EXPECT_EQ(mode.playback_state, PhotoMode::kManual);

  // Back from the pause the deadline stands the idle limit ahead.
  EXPECT_FALSE(mode.update(PhotoModeFrameInput{.now = start + 1s + PhotoMode::kIdleLimit - 1ms}));
  // The deadline itself counts as reached: one millisecond earlier the update still returns false.
  // A true result tells the caller to start over.
  EXPECT_TRUE(mode.update(PhotoModeFrameInput{.now = start + 1s + PhotoMode::kIdleLimit}))
      << "the idle deadline restarts playback";
  EXPECT_EQ(mode.playback_state, PhotoMode::kRestarting);

  const glm::mat4 view(2.0F);
  // A capture moves through numbered states: a request takes the camera snapshot and gives 1, a
  // rendered frame gives 2, and the recorder's result gives 3. An input that arrives out of turn
  // leaves the state as it is.
  mode.update(PhotoModeFrameInput{.now = start, .capture_requested = true, .camera_view = view});
  EXPECT_EQ(mode.capture_state, 1U);
  mode.update(PhotoModeFrameInput{.now = start, .capture_requested = true, .camera_view = glm::mat4(5.0F)});
  EXPECT_EQ(*mode.camera_snapshot, view) << "one snapshot per capture";
  // A result that comes in state 1 is not kept for later, so the same pair has to be delivered
  // again after the frame was rendered.
  mode.update(PhotoModeFrameInput{.now = start, .recorder_result = std::pair{1U, 2U}});
  EXPECT_EQ(mode.capture_state, 1U) << "not finished before a frame was rendered";
  mode.update(PhotoModeFrameInput{.now = start, .frame_rendered = true});
  EXPECT_EQ(mode.capture_state, 2U);
  mode.update(PhotoModeFrameInput{.now = start, .recorder_result = std::pair{1U, 2U}});
  EXPECT_EQ(mode.capture_state, 3U);
  EXPECT_EQ(mode.capture_result, (std::pair<std::uint64_t, std::uint64_t>{1, 2}));
}

// The pause comes back to the state it interrupted, by the pause input or by
// Resume; in the manual state the camera's inputs keep the idle deadline
// ahead, so only a photo mode left alone for the idle limit starts over.
TEST_F(PhotoModeTest, ThePauseReturnsWhereItStoodAndUseKeepsTheManualStateFromGoingIdle) {
  auto created = PhotoMode::create({}, environment());
  ASSERT_TRUE(created.has_value());
  PhotoMode& mode = **created;
  const auto start = std::chrono::steady_clock::now();
  // Every call is a new press, because the previous-frame flag stays at its default of false.
  const auto pause = [&](std::chrono::steady_clock::duration at) {
    mode.update(PhotoModeFrameInput{.now = start + at, .pause_pressed = true});
    return mode.playback_state;
  };
  EXPECT_EQ(pause(0s), PhotoMode::kPaused);
  // State 0 is automatic playback, in which a new photo mode starts.
  EXPECT_EQ(pause(1s), 0U) << "automatic playback goes on where it was paused";
  EXPECT_EQ(pause(2s), PhotoMode::kPaused);
  mode.resume(start + 3s);
  EXPECT_EQ(mode.playback_state, 0U) << "Resume does what the pause input does";
  EXPECT_FALSE(mode.update(PhotoModeFrameInput{.now = start + 4s})) << "automatic playback has no idle deadline";

  mode.update(PhotoModeFrameInput{.now = start + 5s, .binding_newly_pressed = true, .binding_held = true});
  ASSERT_EQ(mode.playback_state, PhotoMode::kManual);
  // A key held for longer than the idle limit is use, not idleness.
  for (auto at = 5s; at <= 5s + 2 * PhotoMode::kIdleLimit; at += 10s) {
    EXPECT_FALSE(mode.update(PhotoModeFrameInput{.now = start + at, .binding_held = true})) << at.count();
  }
  // The loop's last step has to fall less than a second before this moment. Otherwise the
  // deadline, which counts from that step, would already have passed at the first check below.
  const auto released = start + 5s + 2 * PhotoMode::kIdleLimit;
  EXPECT_FALSE(mode.update(PhotoModeFrameInput{.now = released + PhotoMode::kIdleLimit - 1s}));
  EXPECT_TRUE(mode.update(PhotoModeFrameInput{.now = released + PhotoMode::kIdleLimit}));
  EXPECT_EQ(pause(0s), PhotoMode::kRestarting) << "a restarting photo mode does not pause";
}

// Taps of the pause input quicker than a frame each pause or resume, in turn.
TEST_F(PhotoModeTest, EveryPressOfThePauseSinceTheLastFrameCounts) {
  auto created = PhotoMode::create({}, environment());
  ASSERT_TRUE(created.has_value());
  PhotoMode& mode = **created;
  const auto now = std::chrono::steady_clock::now();
  // The state carries over from row to row. One press pauses; two resume and pause again; three
  // resume, pause and resume, which ends in 0; four come back to 0; none changes nothing.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> presses_then_state{
      {1, PhotoMode::kPaused}, {2, PhotoMode::kPaused}, {3, 0U}, {4, 0U}, {0, 0U}};
  for (const auto& [presses, state] : presses_then_state) {
    mode.update(PhotoModeFrameInput{.now = now, .pause_presses = presses});
    EXPECT_EQ(mode.playback_state, state) << presses << " presses";
  }
  // A frame that says pressed-not-held counts once even without a count.
  mode.update(PhotoModeFrameInput{.now = now, .pause_pressed = true, .pause_presses = 0});
  EXPECT_EQ(mode.playback_state, PhotoMode::kPaused);
}

// Which inputs of a frame the photo mode reads as its pause and its bindings.
TEST(PhotoModeBindings, EscapeOrStartPauseAndTheCameraKeysAndRightButtonTakeTheCameraOver) {
  using tavik_input::InputState;
  // Sets the held state alone and leaves the press count at its default.
  const auto with_key = [](tavik_input::InputKeyCode key) {
    InputState state;
    state.keys[tavik_input::key_index(key)] = true;
    return state;
  };
  InputState start_button;
  // Button 9 is Start in the browser's standard gamepad layout.
  start_button.gamepad_buttons[9] = true;
  // Three taps of Escape since the last frame, the last one still down.
  InputState escape_tapped = with_key(tavik_input::kKeyEscape);
  // The count is separate from the held state, as taps that begin and end between two frames would
  // not show in `keys`.
  escape_tapped.key_presses[tavik_input::key_index(tavik_input::kKeyEscape)] = 3;
  InputState right_button;
  right_button.mouse_buttons[2] = true;
  InputState left_button;
  left_button.mouse_buttons[0] = true;
  struct Case {
    const char* name;
    // The frame read now and the one before it. A press is a change between the two, so an input
    // set in both counts as held.
    InputState now, before;
    PhotoModeBindings expected;
  };
  // The expected values are pause, pause in the frame before, newly pressed, held and the number
  // of pauses. Start has nothing but its button state here, so its count of 1 comes from the
  // change, and holding it gives 0.
  const std::vector<Case> cases{
      {"nothing", {}, {}, {}},
      {"Escape pressed", with_key(tavik_input::kKeyEscape), {}, {true, false, false, false}},
      {"Escape tapped three times", escape_tapped, {}, {true, false, false, false, 3}},
      {"Escape held", with_key(tavik_input::kKeyEscape), with_key(tavik_input::kKeyEscape), {true, true, false, false}},
      {"Start pressed", start_button, {}, {true, false, false, false, 1}},
      {"Start held", start_button, start_button, {true, true, false, false, 0}},
      {"W pressed", with_key('w'), {}, {false, false, true, true}},
      {"E held", with_key('e'), with_key('e'), {false, false, false, true}},
      {"Space pressed", with_key(' '), {}, {false, false, true, true}},
      {"right button pressed", right_button, {}, {false, false, true, true}},
      {"left button (the overlays')", left_button, {}, {}},
      {"P (no binding)", with_key('p'), {}, {}},
  };
  for (const Case& c : cases) {
    const PhotoModeBindings read = read_bindings(c.now, c.before);
    EXPECT_EQ((std::array{read.pause, read.pause_before, read.newly_pressed, read.held}),
              (std::array{c.expected.pause, c.expected.pause_before, c.expected.newly_pressed, c.expected.held}))
        << c.name;
    EXPECT_EQ(read.pause_presses, c.expected.pause_presses) << c.name;
  }
}

// The free camera exists exactly while the sequence is paused, starts where
// the sequence's camera stands, and carries the focus pick from a click to
// the GPU's answer; a miss or a rearm waits for the next click.
TEST_F(PhotoModeTest, APausedSequenceHoldsAFreeCameraThatClicksPickFocusWith) {
  auto created = PhotoMode::create({}, environment());
  ASSERT_TRUE(created.has_value());
  PhotoMode& mode = **created;
  // Stands in for the camera that the sequence drives; the position and focal length below are
  // what the free camera must copy.
  tavik_camera::CameraController sequence;
  sequence.rig.final_transform.position = glm::vec3(1.0F, 2.0F, 3.0F);
  sequence.lens.focal_length = 35.0F;

  // Refused while no free camera exists, so a click during playback leaves nothing pending.
  EXPECT_FALSE(mode.request_focus_pick({0.5F, 0.5F})) << "no free camera: nothing is picked";
  mode.set_spline_paused(true, nullptr);
  EXPECT_FALSE(mode.free_camera.has_value()) << "it waits for the sequence's camera";
  mode.set_spline_paused(true, &sequence);
  ASSERT_TRUE(mode.free_camera.has_value());
  EXPECT_EQ(mode.free_camera->rig.final_transform.position, sequence.rig.final_transform.position);
  EXPECT_EQ(mode.free_camera->lens.focal_length, 35.0F);
  EXPECT_EQ(mode.focus_pick_state, PhotoMode::kPickWaiting);
  mode.free_camera->lens.focal_length = 80.0F;
  // Repeating the paused call, as a frame loop would, must not build the camera again, or the
  // user's 80 mm would fall back to 35.
  mode.set_spline_paused(true, &sequence);
  EXPECT_EQ(mode.free_camera->lens.focal_length, 80.0F) << "made once, then the user's";

  // The miss comes first, since it returns to waiting and lets the next request in. A hit ends in
  // ready, which refuses requests until the pick is rearmed.
  const struct {
    std::optional<std::array<float, 3>> answer;
    std::uint32_t state;
  } answers[] = {{std::nullopt, PhotoMode::kPickWaiting}, {std::array{4.0F, 5.0F, 6.0F}, PhotoMode::kPickReady}};
  for (const auto& c : answers) {
    ASSERT_TRUE(mode.request_focus_pick({0.25F, 0.75F}));
    EXPECT_FALSE(mode.request_focus_pick({0.5F, 0.5F})) << "one pick at a time";
    // Still the first click's point; the refused second request did not replace it.
    EXPECT_EQ(mode.pending_focus_pick(), (std::array{0.25F, 0.75F}));
    mode.focus_pick_issued();
    EXPECT_FALSE(mode.pending_focus_pick().has_value()) << "issued once";
    // Without a point the pick waits again and the caller may click once more; with one, the point
    // is stored for the screen.
    mode.focus_picked(c.answer);
    EXPECT_EQ(mode.focus_pick_state, c.state);
  }
  EXPECT_EQ(mode.picked_point, (std::array{4.0F, 5.0F, 6.0F}));
  EXPECT_FALSE(mode.request_focus_pick({0.5F, 0.5F})) << "the point waits for the screen";
  mode.rearm_focus_pick();
  EXPECT_EQ(mode.focus_pick_state, PhotoMode::kPickWaiting);

  // A pick is left open on purpose, so that ending the pause has one to drop along with the
  // camera.
  ASSERT_TRUE(mode.request_focus_pick({0.5F, 0.5F}));
  mode.set_spline_paused(false, &sequence);
  EXPECT_FALSE(mode.free_camera.has_value()) << "the sequence plays its own camera again";
  EXPECT_EQ(mode.focus_pick_state, PhotoMode::kPickIdle);
  mode.focus_picked(std::array{1.0F, 1.0F, 1.0F});
  EXPECT_EQ(mode.focus_pick_state, PhotoMode::kPickIdle) << "a late answer has no camera to focus";
  // Rearming depends on the free camera too, so without one the state stays idle.
  mode.rearm_focus_pick();
  EXPECT_EQ(mode.focus_pick_state, PhotoMode::kPickIdle);
}

TEST(RuleOfThirds, FourDashedLinesInPhysicalPixels) {
  tavik_interface::testing::HeadlessContext context;
  struct Case {
    float pixels_per_point;
    // Dash and gap shrink in points as the scale grows. At scale 1 a period is 9 points, and 300 /
    // 9 rounds up to 34; at scale 2 it is 4.5 points, which gives 67.
    std::size_t dashes_per_line;  // ceil(300 / ((3 + 6) / scale))
  };
  for (const Case& c : {Case{1.0F, 34}, Case{2.0F, 67}}) {
    ImGui::NewFrame();
    ImDrawList& list = *ImGui::GetForegroundDrawList();
    // The list may already hold vertices, so the dashes are counted from this size on.
    const int before = list.VtxBuffer.Size;
    // The rectangle is 300 by 300 points, so all four lines are equally long and have the same
    // number of dashes.
    draw_rule_of_thirds(list, 10.0F, 20.0F, 310.0F, 320.0F, c.pixels_per_point);
    // Each dash is one quad of four vertices.
    EXPECT_EQ(static_cast<std::size_t>(list.VtxBuffer.Size - before), 4 * 4 * c.dashes_per_line);
    // The first vertical line sits at a third of the width.
    float first_dash_x = 0.0F;
    // The mean of the quad's four corners is the centre of the dash: 10 + 300 / 3 = 110, moved by
    // half a point to 110.5.
    for (int v = before; v < before + 4; ++v) first_dash_x += list.VtxBuffer[v].pos.x / 4.0F;
    EXPECT_NEAR(first_dash_x, 110.5F, 0.01F) << "at a third of the width, on the pixel centre";
    EXPECT_EQ(list.VtxBuffer[before].col, IM_COL32(255, 255, 255, 255));
    ImGui::EndFrame();
  }
}

}  // namespace
}  // namespace orsane_benchmark_camera
