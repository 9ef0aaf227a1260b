// The settings screen and its controls as a user meets them: the steppers'
// rules, the rows a benchmark lists, what a change sets off, the official and
// custom settings apart, "Reset to default", and the start of a run.
#include "orsane_ui/benchmark_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <tavik_foundation/testing/log_capture.hpp>

#include "orsane_app/loading_animation.hpp"
#include "orsane_core/toggles.hpp"
#include "screen_input.hpp"

namespace orsane_ui {
namespace {

using orsane_app::AppEventKind;
using orsane_app::ScreenKind;
using orsane_app::UiScreen;
using orsane_core::GraphicsQuality;
using orsane_core::RunKind;
using orsane_core::UpscalerKind;
using orsane_core::WindowMode;
namespace toggles = orsane_core::toggles;
namespace request = orsane_app::window_request;

ImVec2 settings_centre(const Rect& rect) {
  return ImVec2((rect.min.x + rect.max.x) * 0.5F, (rect.min.y + rect.max.y) * 0.5F);
}

// The label is built before the entry is added, so it equals the index: entries({true, false,
// true}) gives "0", "1" and "2", with "1" not selectable.
std::vector<StepperEntry> entries(std::initializer_list<bool> selectable) {
  std::vector<StepperEntry> list;
  for (const bool s : selectable) list.push_back({std::to_string(list.size()), s});
  return list;
}

// stepped_index is a pure function of list, start and step count, so the rules are checked here
// without drawing anything.
TEST(OptionStepper, StepsGoToTheNextSelectableValueAndStopAtTheEnds) {
  struct Case {
    const char* name;
    std::vector<StepperEntry> list;
    std::size_t from;
    int steps;
    std::size_t expected;
  };
  // Steps count selectable values, not positions: from 0 in {true, false, true} one step lands on
  // 2. Steps beyond the last selectable value are dropped, so three from 0 in a list of three also
  // end on 2.
  const std::vector<Case> cases{
      {"two right from the second of three end on the last", entries({true, true, true}), 1, 2, 2},
      {"three right from the first end on the last", entries({true, true, true}), 0, 3, 2},
      {"right from the last changes nothing", entries({true, true, true}), 2, 1, 2},
      {"left from the first changes nothing", entries({true, true, true}), 0, -1, 0},
      {"an unavailable value is skipped", entries({true, false, true}), 0, 1, 2},
      {"and skipped going left", entries({true, false, true}), 2, -1, 0},
      {"no selectable value beyond: no step", entries({true, false, false}), 0, 1, 0},
      {"a press each way cancels", entries({true, true, true}), 1, 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(stepped_index(c.list, c.from, c.steps), c.expected) << c.name;
}

TEST(BenchmarkSettingsResolutions, TheLimitComparesWidthsFirstAndTheListIsSortedWithoutDuplicates) {
  const auto list = offered_resolutions({1920, 1080}, {2560, 1080}, {1366, 768});
  const auto has = [&](orsane_core::Resolution r) { return std::find(list.begin(), list.end(), r) != list.end(); };
  // The width decides first: 1920 is below the limit's 2560, so the height of 1200 may exceed the
  // limit's 1080. 2560 x 1440 ties on width, and there 1440 against 1080 rules it out.
  EXPECT_TRUE(has({1920, 1200}));
  EXPECT_FALSE(has({2560, 1440}));
  EXPECT_FALSE(has({2560, 1600}));
  // The size passed as the third argument has to be in the list as well.
  EXPECT_TRUE(has({1366, 768}));
  // 1920 x 1080 is passed in explicitly and must still appear just once.
  EXPECT_EQ(std::count(list.begin(), list.end(), orsane_core::Resolution{1920, 1080}), 1);
  for (std::size_t i = 1; i < list.size(); ++i) {
    const auto a = list[i - 1];
    const auto b = list[i];
    // The comparison is strict, so two equal neighbours would fail it too; in a sorted list that
    // covers all duplicates.
    EXPECT_TRUE(a.width < b.width || (a.width == b.width && a.height < b.height)) << i;
  }
  EXPECT_EQ(list.back(), (orsane_core::Resolution{1920, 1200}));
}

TEST(SettingEditors, AChangeSetsOffWhatTheSettingAsks) {
  orsane_core::SettingDefaults values;
  // Changes are recorded here as requests for the window instead of being carried out, so the test
  // can read them without a real window.
  SettingEffects effects;
  // Windowed at 1024 x 768: the mode, then the smallest window.
  values.window_mode = WindowMode::Windowed;
  // Below the smallest window in width but above it in height. The request is for 1280 x 720 as a
  // pair; raising the two sides separately would have given 1280 x 768.
  values.render_resolution = {1024, 768};
  apply_setting_change(orsane_core::SettingKind::WindowMode, values, effects);
  ASSERT_EQ(effects.window_requests.size(), 2u);
  // The mode comes before the size: the window has to leave fullscreen before a window size means
  // anything.
  ASSERT_TRUE(std::holds_alternative<request::SetFullscreen>(effects.window_requests[0]));
  EXPECT_FALSE(std::get<request::SetFullscreen>(effects.window_requests[0]).on);
  ASSERT_TRUE(std::holds_alternative<request::SetSize>(effects.window_requests[1]));
  EXPECT_EQ(std::get<request::SetSize>(effects.window_requests[1]).width, 1280u);
  EXPECT_EQ(std::get<request::SetSize>(effects.window_requests[1]).height, 720u);
  // Fullscreen: a resolution asks nothing of the window.
  effects = {};
  // The effects were emptied just before, so an empty list below proves that this change added
  // nothing.
  values.window_mode = WindowMode::Fullscreen;
  values.render_resolution = {2560, 1440};
  apply_setting_change(orsane_core::SettingKind::RenderResolution, values, effects);
  EXPECT_TRUE(effects.window_requests.empty());
  // An upscaler starts at its own quality.
  values.upscaler = UpscalerKind::Xess;
  apply_setting_change(orsane_core::SettingKind::Upscaler, values, effects);
  // The quality is written into the same values that were passed in, so choosing an upscaler
  // replaces whatever quality was set before.
  EXPECT_EQ(values.upscaler_quality, 4);
  values.upscaler = UpscalerKind::Fsr1;
  apply_setting_change(orsane_core::SettingKind::Upscaler, values, effects);
  EXPECT_EQ(values.upscaler_quality, 1);
  // A preset sets the graphics; Custom leaves them.
  values.preset = 1;
  apply_setting_change(orsane_core::SettingKind::Preset, values, effects);
  // The preset's whole quality block is copied, not only the fields that differ.
  EXPECT_EQ(values.quality, *orsane_core::quality_preset(1));
  // Edited away from the preset before switching to Custom, so that a switch which overwrote the
  // qualities would be noticed.
  values.quality.shadow = GraphicsQuality::Medium;
  values.preset = orsane_core::kCustomPreset;
  apply_setting_change(orsane_core::SettingKind::Preset, values, effects);
  EXPECT_EQ(values.quality.shadow, GraphicsQuality::Medium);
}

TEST(SettingEditors, TheMicromapAndReorderingRowsFollowTheDevice) {
  using S = orsane_core::SettingKind;
  // The three flags describe the device, and `enabled` says whether the row may be used on it.
  // Device and benchmark kind are varied separately because the micromap row depends on both.
  struct Case {
    const char* name;
    S setting;
    BenchmarkKind kind;
    bool inline_micromaps, pipeline_micromaps, reordering;
    bool enabled;
  };
  // The inline kinds look at the ray-query flag and the pipeline kinds at the pipeline flag. The
  // cases with just the other flag set make sure that one is never taken for the other.
  const std::vector<Case> cases{
      {"inline kind with ray-query micromaps", S::OpacityMicromap, BenchmarkKind::RayTracingInline, true, false, false,
       true},
      {"inline kind with pipeline micromaps only", S::OpacityMicromap, BenchmarkKind::RayTracingInline, false, true,
       true, false},
      {"inline path tracer with ray-query micromaps", S::OpacityMicromap, BenchmarkKind::PathTracingInline, true, false,
       false, true},
      {"pipeline kind with pipeline micromaps", S::OpacityMicromap, BenchmarkKind::PathTracingPipeline, false, true,
       false, true},
      {"pipeline kind with ray-query micromaps only", S::OpacityMicromap, BenchmarkKind::RayTracingPipeline, true,
       false, true, false},
      {"reordering on a device with it", S::ShaderExecutionReordering, BenchmarkKind::PathTracingPipeline, false, false,
       true, true},
      {"reordering on a device without it", S::ShaderExecutionReordering, BenchmarkKind::PathTracingPipeline, true,
       true, false, false},
      {"a quality row on a device with nothing", S::ShadowQuality, BenchmarkKind::RayTracingInline, false, false, false,
       true},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so no flag is carried over from the case before.
    orsane_core::DeviceCapabilities capabilities;
    capabilities.supports_inline_opacity_micromaps = c.inline_micromaps;
    capabilities.supports_pipeline_opacity_micromaps = c.pipeline_micromaps;
    capabilities.supports_shader_execution_reordering = c.reordering;
    EXPECT_EQ(setting_row_enabled(c.setting, c.kind, capabilities), c.enabled) << c.name;
  }
}

TEST(SettingEditors, ARunAsksOnlyForWhatThePlatformLetsTheUserChange) {
  // A handheld has no window mode to choose: asked for, it would refuse the run.
  const auto kind = BenchmarkKind::RayTracingInline;
  const auto definition = orsane_core::BenchmarkDefinition::for_kind(kind);
  orsane_core::DeviceContext device;
  device.capabilities.supports_inline_ray_tracing = true;
  device.platform = orsane_core::PlatformKind::Handheld;
  BenchmarkSettingsSelection selection;
  selection.values = definition.defaults();
  // The limits go on top of the plain defaults, so the selection holds values this definition and
  // device allow before a request is made from it.
  selection.values.apply_definition_limits(definition, device.capabilities);
  const auto handheld = requested_settings(kind, RunKind::Custom, selection, orsane_core::PlatformKind::Handheld);
  // An empty field means the run does not ask for that setting. The shadow quality, which the user
  // may change on a handheld, is still asked for.
  EXPECT_FALSE(handheld.window_mode.has_value());
  EXPECT_TRUE(handheld.shadow_quality.has_value());
  const auto resolved = orsane_core::resolve_settings(handheld, device);
  // The streamed text is evaluated only when the check fails, so error() is not called on a result
  // that holds a value.
  EXPECT_TRUE(resolved.has_value()) << resolved.error().to_string();
  const auto desktop = requested_settings(kind, RunKind::Custom, selection, orsane_core::PlatformKind::Desktop);
  // The same selection on a desktop does carry the window mode, so its absence above comes from
  // the platform and not from the selection.
  EXPECT_EQ(desktop.window_mode, selection.values.window_mode);
}

// One control on a card, for the steppers' faces.
class ControlGroup final : public UiGroup {
 public:
  // Wraps a drawing function as a group, so a single control can be run through the same frames
  // and input as a whole screen.
  explicit ControlGroup(std::function<void()> draw) : draw_(std::move(draw)) {}
  bool is_visible(const ScreenFrame&) const override { return true; }
  void ui(tavik_interface::ExtendedContext&, ScreenFrame&) override {
    styled_card("control", ImVec2(640, 360), ImVec2(600, 300), true, draw_);
  }

 private:
  // Runs once per drawn frame. The tests pass lambdas that refer to their locals, so those locals
  // must live as long as frames are run.
  std::function<void()> draw_;
};

std::unique_ptr<UiGroups> groups_of(std::function<void()> draw) {
  std::vector<std::unique_ptr<UiGroup>> list;
  list.push_back(std::make_unique<ControlGroup>(std::move(draw)));
  return std::make_unique<UiGroups>(std::move(list));
}

// The last argument of option_stepper asks for the controller's face. Tab puts the focus on the
// row, and the arrow keys then step the value.
TEST(OptionStepper, TheControllerFaceStepsByTheArrowsWithoutWrapping) {
  testing::ScreenHarness harness;
  std::uint8_t value = 1;
  const std::array<std::uint8_t, 3> allowed{0, 1, 2};
  int changes = 0;
  const auto groups = groups_of([&] {
    // The result says whether this frame changed the value; adding it up counts the changes over
    // all frames.
    changes += option_stepper<std::uint8_t>(
        "quality", "Quality", value, allowed, [](const std::uint8_t& v) { return std::to_string(v); }, true);
  });
  (void)harness.frame(*groups);
  (void)harness.frame(*groups, testing::tap(SDL_SCANCODE_TAB));
  (void)harness.frame(*groups);
  (void)harness.frame(*groups, testing::tap(SDL_SCANCODE_RIGHT));
  (void)harness.frame(*groups);
  // One press takes the value from 1 to 2, the last allowed one, and is reported exactly once even
  // though another frame follows.
  EXPECT_EQ(value, 2);
  EXPECT_EQ(changes, 1);
  // At the end a press changes nothing, and the focus stays on the row.
  (void)harness.frame(*groups, testing::tap(SDL_SCANCODE_RIGHT));
  (void)harness.frame(*groups);
  // A wrapping stepper would show 0 here. The unchanged counter shows that a press without effect
  // is not reported as a change either.
  EXPECT_EQ(value, 2);
  EXPECT_EQ(changes, 1);
  (void)harness.frame(*groups, testing::tap(SDL_SCANCODE_LEFT));
  (void)harness.frame(*groups);
  (void)harness.frame(*groups, testing::tap(SDL_SCANCODE_LEFT));
  (void)harness.frame(*groups);
  (void)harness.frame(*groups, testing::tap(SDL_SCANCODE_LEFT));
  (void)harness.frame(*groups);
  EXPECT_EQ(value, 0);
  // Three presses left from 2 give 1, then 0, then nothing. Two changes join the one from before,
  // which makes three.
  EXPECT_EQ(changes, 3);
}

TEST(IntegerStepper, TheLoopCountNeverDropsBelowOne) {
  testing::ScreenHarness harness;
  std::uint32_t loops = 1;
  // Captured by reference, so the same row can be switched from the controller's face to the
  // pointer's between two frames.
  bool navigation = true;
  // Filled in by looping_row as it draws, which is how the test learns where to put the pointer.
  Rect control;
  const auto groups = groups_of([&] { (void)looping_row(loops, navigation, &control); });
  (void)harness.frame(*groups);
  (void)harness.frame(*groups, testing::tap(SDL_SCANCODE_TAB));
  (void)harness.frame(*groups);
  (void)harness.frame(*groups, testing::tap(SDL_SCANCODE_LEFT));
  (void)harness.frame(*groups);
  // The count is unsigned, so going below the floor must be prevented before subtracting: an
  // unsigned value that passes zero wraps round to a huge one.
  EXPECT_EQ(loops, 1u);
  for (int i = 0; i < 3; ++i) {
    (void)harness.frame(*groups, testing::tap(SDL_SCANCODE_RIGHT));
    (void)harness.frame(*groups);
  }
  // Three presses from 1 give 4, so the drag below has something to take away.
  EXPECT_EQ(loops, 4u);
  // Under the pointer, a drag far to the left stops at one.
  navigation = false;
  (void)harness.frame(*groups);
  // Read only after a frame with the pointer's face, so the position belongs to the control that
  // is dragged.
  const ImVec2 at = settings_centre(control);
  (void)harness.frame(*groups, {testing::motion_event(at)});
  (void)harness.frame(*groups, {testing::button_event(at, true)});
  // Eight moves of 100 points with the button held, 800 in all, far more than the way from 4 down
  // to 1.
  for (int x = 1; x <= 8; ++x) (void)harness.frame(*groups, {testing::motion_event(ImVec2(at.x - 100.0F * x, at.y))});
  (void)harness.frame(*groups, {testing::button_event(ImVec2(at.x - 800.0F, at.y), false)});
  EXPECT_EQ(loops, 1u);
}

TEST(IntegerStepper, ABoundAboveTheOtherStopsTheProgram) {
  testing::ScreenHarness harness;
  std::uint32_t value = 3;
  const auto groups = groups_of([&] { (void)integer_stepper("n", value, 5, 4, true); });
  // GoogleTest runs the statement in a child process, so the abort does not end the test program.
  // The text is matched as a pattern against what the child writes to stderr.
  EXPECT_DEATH((void)harness.frame(*groups), "min > max. min = 5, max = 4");
}

// Holds both settings groups in one UiGroups; the screen set by show() decides which of them
// appears. Tests read positions from the group's last layout, click there, and then look at the
// selection, at the queue, or at the settings handed over for a run.
class BenchmarkSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Needed for the micromap row to be listed; TearDown turns the toggle off again for later
    // tests.
    toggles::kOpacityMicromapSetting.set(true);
    harness_.app.adapter.capabilities.supports_inline_ray_tracing = true;
    harness_.app.adapter.capabilities.supports_pipeline_ray_tracing = true;
    harness_.app.device.capabilities = harness_.app.adapter.capabilities;
    // Set on the device after the copy, so the adapter does not have it. The screens take their
    // micromap support from the device.
    harness_.app.device.capabilities.supports_inline_opacity_micromaps = true;
    harness_.app.device.upscalers.fill(true);
    harness_.app.select_settings = [this](const orsane_core::RunSettings& settings) { selected_ = settings; };
    std::vector<std::unique_ptr<UiGroup>> list;
    auto group = std::make_unique<BenchmarkSettingsGroup>();
    // Taken before the move for the same reason as photo_ below: afterwards the unique_ptr is
    // null, while the object lives on in groups_.
    group_ = group.get();
    list.push_back(std::move(group));
    auto photo = std::make_unique<PhotoModeSettingsGroup>();
    photo_ = photo.get();
    list.push_back(std::move(photo));
    groups_ = std::make_unique<UiGroups>(std::move(list));
  }
  void TearDown() override {
    toggles::kOpacityMicromapSetting.set(false);
    toggles::kUpscalerSettings.set(true);
  }

  // The screen's flag carries the benchmark kind here. Two frames run, so that callers read a
  // layout from after the frame in which the screen first appeared.
  void show(BenchmarkKind kind, ScreenKind on = ScreenKind::BenchmarkSettingsScreen) {
    UiScreen screen = UiScreen::of(on);
    screen.flag = static_cast<std::uint8_t>(kind);
    harness_.flow().app_state.set(std::move(screen));
    (void)harness_.frame(*groups_);
    (void)harness_.frame(*groups_);
  }

  // Leaves the posted events in the queue, where a test can inspect them directly or collect them
  // with posted().
  void click(ImVec2 at) {
    (void)harness_.frame(*groups_, {testing::motion_event(at)});
    (void)harness_.frame(*groups_, {testing::button_event(at, true)});
    (void)harness_.frame(*groups_, {testing::button_event(at, false)});
  }
  void click(const Rect& rect) { click(settings_centre(rect)); }

  // The rows of the settings screen shown.
  const std::vector<SettingRowLayout>& rows() {
    // Photo mode has its own group and its own rows; on any other screen the benchmark settings'
    // rows are used.
    return harness_.flow().app_state.get().kind == ScreenKind::PhotoModeSettingsScreen ? photo_->rows()
                                                                                       : group_->rows();
  }
  // The reference points into the group's own list of rows. Copy what is needed before running
  // another frame, as pick() does with the list's items.
  const SettingRowLayout& row(orsane_core::SettingKind setting) {
    for (const SettingRowLayout& r : rows()) {
      if (r.setting == setting) return r;
    }
    // ASSERT cannot be used in a function that returns a value. The failure is recorded and the
    // first row is returned so that the test can go on.
    ADD_FAILURE() << "no row " << static_cast<int>(setting);
    return rows().front();
  }

  // Opens the row's list and picks its `index`th value with the pointer.
  void pick(orsane_core::SettingKind setting, std::size_t index) {
    // The first click only opens the list. Its items are known after a further frame, so the row
    // has to be looked up again.
    click(row(setting).stepper.control);
    (void)harness_.frame(*groups_);
    const auto items = row(setting).stepper.list_items;
    // Ends pick() but not the test that called it, so a list that is too short also shows up in
    // the caller's own checks.
    ASSERT_LT(index, items.size());
    click(items[index]);
    (void)harness_.frame(*groups_);
  }

  std::vector<AppEventKind> posted() { return harness_.posted(); }

  testing::ScreenHarness harness_;
  std::unique_ptr<UiGroups> groups_;
  // Both pointers refer to objects owned by groups_ and are valid as long as it is.
  BenchmarkSettingsGroup* group_ = nullptr;
  PhotoModeSettingsGroup* photo_ = nullptr;
  // Filled when a start hands its settings over; still empty after a refused start.
  std::optional<orsane_core::RunSettings> selected_;
};

TEST_F(BenchmarkSettingsTest, TheRowsFollowTheSettingsOrderNotTheDefinitions) {
  using S = orsane_core::SettingKind;
  show(BenchmarkKind::RayTracingInline);
  std::vector<S> shown;
  for (const SettingRowLayout& r : group_->rows()) shown.push_back(r.setting);
  // Whole lists are compared, so a row too many fails as well as one missing or out of place. The
  // reordering, bounce and upscaler rows do not belong to this benchmark.
  EXPECT_EQ(shown, (std::vector<S>{S::WindowMode, S::RenderResolution, S::ResolutionScale, S::BenchmarkSpeed,
                                   S::Looping, S::Preset, S::ShadowQuality, S::ReflectionQuality, S::GiQuality,
                                   S::IcQuality, S::OpacityMicromap}));
  // Official: nothing of the ray-tracing benchmark can be changed; Upscaling lets the upscaler change.
  for (const SettingRowLayout& r : group_->rows()) EXPECT_FALSE(r.editable) << static_cast<int>(r.setting);
  show(BenchmarkKind::Upscaling);
  // What is locked in an official run depends on the benchmark: here the upscaler may change while
  // the window mode may not.
  EXPECT_TRUE(row(S::Upscaler).editable);
  EXPECT_FALSE(row(S::WindowMode).editable);
}

TEST_F(BenchmarkSettingsTest, AGraphicsRowMakesThePresetCustomAndResetBringsTheDefaultsBack) {
  using S = orsane_core::SettingKind;
  show(BenchmarkKind::RayTracingInline);
  // Segment 0 is official and segment 1 is custom.
  ASSERT_EQ(group_->type_segments().size(), 2u);
  click(group_->type_segments()[1]);
  ASSERT_EQ(group_->settings_type(BenchmarkKind::RayTracingInline), RunKind::Custom);
  // The button exists only while the values differ from the defaults, so it is missing right after
  // the switch to custom.
  EXPECT_FALSE(group_->reset_button().has_value());
  // Kept across picks and the reset, so the group must change this object in place and not replace
  // it.
  BenchmarkSettingsSelection& custom = group_->selection(BenchmarkKind::RayTracingInline);
  ASSERT_EQ(custom.values.preset, 2);
  pick(S::ShadowQuality, 0);
  EXPECT_EQ(custom.values.quality.shadow, GraphicsQuality::Medium);
  // Medium is not what preset 2 prescribes, so the preset's number would no longer describe the
  // qualities and Custom takes its place.
  EXPECT_EQ(custom.values.preset, orsane_core::kCustomPreset);
  ASSERT_TRUE(group_->reset_button().has_value());
  click(*group_->reset_button());
  (void)harness_.frame(*groups_);
  EXPECT_EQ(custom.values.preset, 2);
  // Reset brings back the qualities together with the preset's number, and with nothing left to
  // reset the button goes.
  EXPECT_EQ(custom.values.quality, *orsane_core::quality_preset(2));
  EXPECT_FALSE(group_->reset_button().has_value());
  // The micromaps row, the last one, leaves the preset.
  SDL_Event wheel{};
  // The micromap row lies below the visible rows. Twenty notches down bring it into reach, since a
  // click outside the visible area would miss it.
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = -20;
  // Both the whole and the fractional amount are set, so the scroll is the same whichever of them
  // is read.
  wheel.wheel.preciseY = -20.0F;
  (void)harness_.frame(*groups_,
                       {testing::motion_event(settings_centre(row(S::ShadowQuality).stepper.control)), wheel});
  (void)harness_.frame(*groups_);
  pick(S::OpacityMicromap, 0);
  EXPECT_EQ(custom.values.opacity_micromaps, orsane_core::SettingSwitch::Off);
  // Micromaps are not part of the quality block, so changing them leaves preset 2 in force.
  EXPECT_EQ(custom.values.preset, 2);
  // Neither quality nor micromap changes ask anything of the window, so nothing has been posted
  // since the screen was shown.
  EXPECT_TRUE(posted().empty());
}

TEST_F(BenchmarkSettingsTest, TheWindowFollowsItsModeAndACustomEditNeverReachesTheOfficialRun) {
  using S = orsane_core::SettingKind;
  show(BenchmarkKind::RayTracingInline);
  group_->set_settings_type(BenchmarkKind::RayTracingInline, RunKind::Custom);
  (void)harness_.frame(*groups_);
  BenchmarkSettingsSelection& custom = group_->selection(BenchmarkKind::RayTracingInline);
  // Written straight into the selection so that picking Windowed is a real change. The frame size
  // of 1024 x 768 lies below the smallest window.
  custom.values.window_mode = WindowMode::Fullscreen;
  custom.values.render_resolution = {1024, 768};
  (void)posted();
  pick(S::WindowMode, 0);
  EXPECT_EQ(custom.values.window_mode, WindowMode::Windowed);
  const auto& queue = harness_.flow().queue;
  // One pick posts two requests, in the order in which they must be carried out: out of
  // fullscreen, then the size.
  ASSERT_EQ(queue.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<request::SetFullscreen>(queue[0].request));
  ASSERT_TRUE(std::holds_alternative<request::SetSize>(queue[1].request));
  // The stored resolution of 1024 is not what the window gets; the request is raised to the
  // smallest window.
  EXPECT_EQ(std::get<request::SetSize>(queue[1].request).width, 1280u);
  (void)posted();

  // Start official: the official settings, untouched by the custom ones.
  click(group_->type_segments()[0]);
  // With the official segment chosen first, the same button starts an official run.
  click(group_->start_button());
  EXPECT_EQ(posted(), std::vector{AppEventKind::StartBenchmark});
  ASSERT_TRUE(selected_.has_value());
  EXPECT_EQ(selected_->run_type, RunKind::Official);
  // selection() now gives the official values, since the type was switched back; the run must have
  // been built from those.
  EXPECT_EQ(selected_->values.window_mode, group_->selection(BenchmarkKind::RayTracingInline).values.window_mode);
  // The custom resolution set above would appear here if the two selections shared their values.
  EXPECT_NE(selected_->values.render_resolution, (orsane_core::Resolution{1024, 768}));
}

// The WCAG contrast ratio of two colours: 1 (the same) to 21 (black on white).
double contrast(ImU32 a, ImU32 b) {
  // Relative luminance from 0 for black to 1 for white. Alpha is ignored, so the result means
  // something only for opaque colours.
  const auto luminance = [](ImU32 c) {
    const auto channel = [](unsigned v) {
      const double s = v / 255.0;
      // Undoes the sRGB encoding, linear near black and a power curve above, because the weights
      // below apply to linear light.
      return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel((c >> IM_COL32_R_SHIFT) & 0xFF) + 0.7152 * channel((c >> IM_COL32_G_SHIFT) & 0xFF) +
           0.0722 * channel((c >> IM_COL32_B_SHIFT) & 0xFF);
  };
  const double la = luminance(a), lb = luminance(b);
  // Lighter over darker, so the order of the arguments does not matter. Black and white give 1.05
  // / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Reads the colours out of ImGui's own draw data: the list's background from its first vertex and
// the values' text from what was painted inside their rectangles.
TEST_F(BenchmarkSettingsTest, AnOpenListIsAnOpaquePanelWithReadableValues) {
  using S = orsane_core::SettingKind;
  show(BenchmarkKind::RayTracingInline);
  group_->set_settings_type(BenchmarkKind::RayTracingInline, RunKind::Custom);
  (void)harness_.frame(*groups_);
  for (const S setting : {S::RenderResolution, S::ShadowQuality}) {
    click(row(setting).stepper.control);
    (void)harness_.frame(*groups_);
    // ImGui's own name for a combo's popup at the first level. Both rows' lists use it, so the
    // list has to be closed before the next one is opened.
    const ImGuiWindow* list = ImGui::FindWindowByName("##Combo_00");
    ASSERT_NE(list, nullptr);
    // ImGui keeps a window's record after it closes, so a pointer that is not null does not yet
    // mean the list is open.
    ASSERT_TRUE(list->Active) << static_cast<int>(setting) << ": the list is open";
    ASSERT_FALSE(list->DrawList->VtxBuffer.empty());
    // The window's background is the first shape its list draws.
    const ImU32 fill = list->DrawList->VtxBuffer[0].col;
    // Checked before the contrast, which would be wrong for a background that lets other colours
    // through.
    EXPECT_EQ(fill & IM_COL32_A_MASK, IM_COL32_A_MASK)
        << static_cast<int>(setting) << ": the rows beneath show through";
    const auto items = row(setting).stepper.list_items;
    std::size_t shown = 0;
    for (const Rect& item : items) {
      // Values scrolled out of the list draw nothing.
      if (!list->InnerClipRect.Contains(ImRect(item.min, item.max))) continue;
      const std::optional<ImU32> text = testing::painted(item).text;
      ASSERT_TRUE(text.has_value()) << static_cast<int>(setting);
      ++shown;
      // 4.5: the least contrast of body text that reads for most eyes.
      EXPECT_GE(contrast(*text, fill), 4.5)
          << static_cast<int>(setting) << std::hex << ": text " << *text << " on " << fill;
    }
    // Without this the loop could skip every value as scrolled out, and the test would pass
    // without having compared a colour.
    EXPECT_GE(shown, 3u) << static_cast<int>(setting);
    // The first value stands at the list's top, no empty row above it.
    if (list->Scroll.y == 0.0F && !items.empty()) {
      // The gap above the first value must be less than one value's height, which leaves room for
      // padding but not for an empty row.
      EXPECT_LT(items.front().min.y - list->Pos.y, items.front().max.y - items.front().min.y)
          << static_cast<int>(setting);
    }
    // Escape closes the list again.
    (void)harness_.frame(*groups_, testing::tap(SDL_SCANCODE_ESCAPE));
    (void)harness_.frame(*groups_);
  }
}

TEST_F(BenchmarkSettingsTest, PickingTheUpscalerAlreadySetKeepsItsQuality) {
  using S = orsane_core::SettingKind;
  show(BenchmarkKind::Upscaling);
  BenchmarkSettingsSelection& official = group_->selection(BenchmarkKind::Upscaling);
  ASSERT_EQ(official.values.upscaler, UpscalerKind::Fsr4);
  // Set by hand, so that picking the same upscaler again would show if it counted as a change and
  // set the quality anew.
  official.values.upscaler_quality = 0;
  (void)harness_.frame(*groups_);
  // Index 0 is FSR 4, the upscaler already chosen.
  pick(S::Upscaler, 0);
  EXPECT_EQ(official.values.upscaler, UpscalerKind::Fsr4);
  EXPECT_EQ(official.values.upscaler_quality, 0);
  // Another upscaler starts at its own quality: XeSS, the fourth allowed, at 4.
  pick(S::Upscaler, 3);
  EXPECT_EQ(official.values.upscaler, UpscalerKind::Xess);
  // Compare SettingEditors.AChangeSetsOffWhatTheSettingAsks: the same starting quality has to come
  // out when the change is made through the list.
  EXPECT_EQ(official.values.upscaler_quality, 4);
}

TEST_F(BenchmarkSettingsTest, ARefusedStartReturnsToTheStartScreenAndSaysWhy) {
  show(BenchmarkKind::RayTracingInline);
  group_->set_settings_type(BenchmarkKind::RayTracingInline, RunKind::Custom);
  // Written directly, because with the device's support gone the row itself would not let the user
  // choose this.
  group_->selection(BenchmarkKind::RayTracingInline).values.opacity_micromaps = orsane_core::SettingSwitch::On;
  harness_.app.device.capabilities.supports_inline_opacity_micromaps = false;
  (void)harness_.frame(*groups_);
  click(group_->start_button());
  // The start button posts a return to the start screen in place of StartBenchmark, and the
  // settings never reach select_settings.
  EXPECT_EQ(posted(), std::vector{AppEventKind::ShowStartScreen});
  EXPECT_FALSE(selected_.has_value());
  ASSERT_TRUE(harness_.flow().start_refusal.has_value());
  // The reason is left in the flow, not in the group, as this screen is being left when it is to
  // be read.
  EXPECT_EQ(*harness_.flow().start_refusal, "Opacity micromaps are not supported by this GPU");
}

TEST_F(BenchmarkSettingsTest, TheRowsStartAtTheTopEachTimeTheScreenShows) {
  using S = orsane_core::SettingKind;
  show(BenchmarkKind::RayTracingInline);
  // The position before scrolling; the row's place in the window tells how far the rows have
  // moved.
  const float top = row(S::ShadowQuality).stepper.control.min.y;
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = -20;
  wheel.wheel.preciseY = -20.0F;
  (void)harness_.frame(*groups_,
                       {testing::motion_event(settings_centre(row(S::ShadowQuality).stepper.control)), wheel});
  (void)harness_.frame(*groups_);
  (void)harness_.frame(*groups_);
  // Makes sure the wheel really scrolled. If it had not, the final comparison would hold without
  // any return to the top.
  ASSERT_LT(row(S::ShadowQuality).stepper.control.min.y, top);
  // A frame on another screen ends the visit, so the next show() counts as a new one.
  harness_.flow().app_state.set(UiScreen::of(ScreenKind::StartScreen));
  (void)harness_.frame(*groups_);
  show(BenchmarkKind::RayTracingInline);
  // Compared exactly, since the same layout without any scrolling must give the same number.
  EXPECT_EQ(row(S::ShadowQuality).stepper.control.min.y, top);
}

TEST_F(BenchmarkSettingsTest, BackLandsOnTheBenchmarkSelection) {
  show(BenchmarkKind::PathTracingInline);
  click(group_->back_button());
  const auto& queue = harness_.flow().queue;
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].kind, AppEventKind::ShowBenchmarkOptions);
  // The byte names the variant of the selection screen to return to: 0 for benchmark runs, 1 for
  // photo mode.
  EXPECT_EQ(queue[0].byte, 0);
}

TEST_F(BenchmarkSettingsTest, EscapeGoesBackAsTheBackButtonDoesUnlessAListIsOpen) {
  using S = orsane_core::SettingKind;
  show(BenchmarkKind::RayTracingInline);
  group_->set_settings_type(BenchmarkKind::RayTracingInline, RunKind::Custom);
  (void)harness_.frame(*groups_);
  // An open list takes the Escape: it closes, and the screen stays.
  click(row(S::ShadowQuality).stepper.control);
  (void)harness_.frame(*groups_);
  // With AnyPopupId ImGui answers for whichever popup is open, so the list does not have to be
  // named.
  ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "the list is open";
  (void)posted();
  (void)harness_.frame(*groups_, testing::tap(SDL_SCANCODE_ESCAPE));
  (void)harness_.frame(*groups_);
  (void)harness_.frame(*groups_);
  EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "Escape closed the list";
  // Two frames have passed since the key, so an event posted one frame late would be caught as
  // well.
  EXPECT_TRUE(posted().empty()) << "and did not leave the screen";
  // With nothing open, Escape leaves for the benchmark selection.
  (void)harness_.frame(*groups_, testing::tap(SDL_SCANCODE_ESCAPE));
  (void)harness_.frame(*groups_);
  const auto& queue = harness_.flow().queue;
  // Exactly one event: the key must not be handled once by the group and a second time elsewhere.
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].kind, AppEventKind::ShowBenchmarkOptions);
}

TEST(SettingEditors, PhotoModeHasNoEditorForTheSpeedLoopingAndUpscalerSettings) {
  using S = orsane_core::SettingKind;
  const std::vector<S> without{S::BenchmarkSpeed, S::Looping, S::Upscaler, S::UpscalerQuality, S::TargetResolution};
  testing::ScreenHarness harness;
  BenchmarkSettingsSelection selection;
  // The selection is made by hand and not by a screen, so the resolution list needs some values to
  // show, among them the one that is set.
  selection.available_resolutions = {{1280, 720}, {1920, 1080}};
  selection.values.render_resolution = {1920, 1080};
  std::vector<std::pair<S, bool>> drawn;
  const auto groups = groups_of([&] {
    // Emptied at the start of each drawing, so the list holds one entry per setting however often
    // the function runs.
    drawn.clear();
    // Walks the settings by number, which works as long as they are numbered without gaps and
    // TargetResolution is the last. A setting added behind it would be left out here.
    for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(S::TargetResolution); ++i) {
      const auto setting = static_cast<S>(i);
      SettingEffects effects;
      // An editor that draws moves the cursor down. Comparing the position before and after shows
      // whether there was a row, without asking the editor.
      const float before = ImGui::GetCursorPosY();
      // Nothing is clicked, so drawing alone must never report a change.
      EXPECT_FALSE(edit_photo_mode_setting(setting, selection, false, effects));
      drawn.emplace_back(setting, ImGui::GetCursorPosY() != before);
    }
  });
  (void)harness.frame(*groups);
  // Settings 0 to 17. The count has to be adjusted when a setting is added before the last one.
  ASSERT_EQ(drawn.size(), 18u);
  for (const auto& [setting, shown] : drawn) {
    const bool expected = std::find(without.begin(), without.end(), setting) == without.end();
    EXPECT_EQ(shown, expected) << static_cast<int>(setting);
  }
}

TEST_F(BenchmarkSettingsTest, ThePhotoModeRowsKeepTheirQualitiesAndStartPhotoMode) {
  using S = orsane_core::SettingKind;
  show(BenchmarkKind::RayTracingInline, ScreenKind::PhotoModeSettingsScreen);
  std::vector<S> shown;
  for (const SettingRowLayout& r : rows()) shown.push_back(r.setting);
  // Nine rows: those of the benchmark screen for the same kind, without speed and looping.
  EXPECT_EQ(shown, (std::vector<S>{S::WindowMode, S::RenderResolution, S::ResolutionScale, S::Preset, S::ShadowQuality,
                                   S::ReflectionQuality, S::GiQuality, S::IcQuality, S::OpacityMicromap}));
  ASSERT_TRUE(photo_->selection().has_value());
  // Used again after a second visit further down, so the group has to keep the selection in place
  // between visits.
  BenchmarkSettingsSelection& chosen = *photo_->selection();
  ASSERT_EQ(chosen.values.preset, 2);
  EXPECT_FALSE(photo_->reset_button().has_value());
  pick(S::ShadowQuality, 0);
  // Index 0 of the shadow list is Medium, while preset 2 stands for other qualities; that turns
  // the preset to Custom and brings the reset button.
  EXPECT_EQ(chosen.values.quality.shadow, GraphicsQuality::Medium);
  EXPECT_EQ(chosen.values.preset, orsane_core::kCustomPreset);
  ASSERT_TRUE(photo_->reset_button().has_value());
  // Away and back: the quality stays.
  harness_.flow().app_state.set(UiScreen::of(ScreenKind::StartScreen));
  (void)harness_.frame(*groups_);
  show(BenchmarkKind::RayTracingInline, ScreenKind::PhotoModeSettingsScreen);
  // Only the visit ended; the group keeps its selection while another screen shows.
  EXPECT_EQ(photo_->selection()->values.quality.shadow, GraphicsQuality::Medium);
  click(*photo_->reset_button());
  (void)harness_.frame(*groups_);
  // Read through the reference from the first visit, which must therefore still name the selection
  // in use.
  EXPECT_EQ(chosen.values.quality, *orsane_core::quality_preset(2));
  EXPECT_EQ(chosen.values.preset, 2);
  EXPECT_FALSE(photo_->reset_button().has_value());
  (void)posted();
  click(photo_->back_button());
  ASSERT_EQ(harness_.flow().queue.size(), 1u);
  EXPECT_EQ(harness_.flow().queue[0].kind, AppEventKind::ShowBenchmarkOptions);
  EXPECT_EQ(harness_.flow().queue[0].byte, 1) << "the photo-mode selection";
  (void)posted();
  click(photo_->start_button());
  EXPECT_EQ(posted(), std::vector{AppEventKind::StartPhotoMode});
  ASSERT_TRUE(selected_.has_value());
  // The run gets the qualities after the reset, not the Medium chosen before it.
  EXPECT_EQ(selected_->values.quality, *orsane_core::quality_preset(2));
}

// The settings screens' title and footer read as the system writes them,
// neither capitalised nor in title case where it is not.
TEST_F(BenchmarkSettingsTest, TheTitleAndFooterTextsAreTheSystemsOwn) {
  // One row per screen. The benchmark screen is left unedited, so its list of texts does not name
  // the reset button.
  const struct {
    ScreenKind screen;
    bool change_a_quality;  // the reset button shows only then
    std::vector<std::string> texts;
  } cases[] = {
      {ScreenKind::PhotoModeSettingsScreen, true, {"PHOTOMODE SETTINGS", "Start custom", "Back", "Reset to default"}},
      {ScreenKind::BenchmarkSettingsScreen, false, {"BENCHMARK SETTINGS", "Start official", "Back"}},
  };
  for (const auto& c : cases) {
    show(BenchmarkKind::RayTracingInline, c.screen);
    // Any quality will do: picking one that differs from the defaults brings up the reset button.
    if (c.change_a_quality) pick(orsane_core::SettingKind::ShadowQuality, 0);
    (void)harness_.frame(*groups_);
    // Read back from the glyphs, whose gaps in large text read as spaces.
    std::string text;
    // The line break between texts survives the removal of spaces, so a label cannot be matched
    // across the end of one text and the start of the next.
    for (const auto& drawn : tavik_interface::testing::drawn_texts()) text += drawn.text + "\n";
    std::erase(text, ' ');
    for (std::string label : c.texts) {
      // Spaces go from both sides of the comparison: "Start custom" is looked up as "Startcustom".
      // Upper and lower case still have to agree.
      std::erase(label, ' ');
      EXPECT_NE(text.find(label), std::string::npos) << "\"" << label << "\" in\n" << text;
    }
  }
}

// Each visit takes the window mode, the render resolution and its scale from
// the current run's settings, and keeps the qualities the user chose here.
TEST_F(BenchmarkSettingsTest, EachPhotoModeVisitTakesTheRunsWindowAndKeepsTheChosenQualities) {
  using S = orsane_core::SettingKind;
  const struct {
    WindowMode mode;
    orsane_core::Resolution resolution;
    // The two visits differ in mode, resolution and scale, so a value left over from the first
    // visit fails in the second.
    float scale;
  } visits[] = {{WindowMode::Windowed, {1600, 900}, 0.75F}, {WindowMode::Fullscreen, {1280, 720}, 0.5F}};
  // Empty during the first visit and set at its end, which makes the second visit check what the
  // first one chose.
  std::optional<GraphicsQuality> chosen_shadow;
  for (const auto& visit : visits) {
    SCOPED_TRACE(visit.resolution.width);
    orsane_core::RunSettings run;
    run.values.window_mode = visit.mode;
    run.values.render_resolution = visit.resolution;
    run.values.render_resolution_scale = visit.scale;
    // Stands for the current run, from which the screen takes its window values when it opens.
    harness_.app.selected_settings = run;
    // Passing through another screen makes the following show() a new visit; without it the screen
    // would simply stay open.
    harness_.flow().app_state.set(UiScreen::of(ScreenKind::StartScreen));
    (void)harness_.frame(*groups_);
    show(BenchmarkKind::RayTracingInline, ScreenKind::PhotoModeSettingsScreen);
    ASSERT_TRUE(photo_->selection().has_value());
    // A reference, so the pick below is visible through it without asking for the selection again.
    const orsane_core::SettingDefaults& values = photo_->selection()->values;
    EXPECT_EQ(values.window_mode, visit.mode);
    EXPECT_EQ(values.render_resolution, visit.resolution);
    EXPECT_EQ(values.render_resolution_scale, visit.scale);
    if (chosen_shadow) {
      EXPECT_EQ(values.quality.shadow, *chosen_shadow);
      EXPECT_EQ(values.preset, orsane_core::kCustomPreset);
    } else {
      pick(S::ShadowQuality, 1);
      chosen_shadow = values.quality.shadow;
      // Had the pick matched the run's own quality, the second visit could not tell a quality that
      // was kept from one taken over from the run.
      ASSERT_NE(values.quality.shadow, run.values.quality.shadow) << "the pick changed the quality";
    }
  }
}

// "Reset to default" gives the defaults of the device's platform on both
// settings screens: a desktop's the Ultra preset's, a phone's the Medium
// preset's, a handheld's its own mix under the custom preset while the
// default-tier toggle is on and a desktop's while it is off. The button is
// gone while the values are the platform's defaults, and after a reset.
TEST_F(BenchmarkSettingsTest, ResetGivesTheDefaultsOfTheDevicesPlatform) {
  using orsane_core::PathTracerBounces;
  using orsane_core::PathTracerSpp;
  using orsane_core::PlatformKind;
  using orsane_core::QualityBlock;
  using Q = GraphicsQuality;
  // The blocks are written field by field in the order of the type's declaration, so a change of
  // that order changes what these values mean.
  const QualityBlock medium{Q::Medium, Q::Medium,         Q::Medium, Q::Medium, PathTracerBounces::Two,
                            Q::Medium, PathTracerSpp::One};
  const QualityBlock ultra{Q::Ultra, Q::Ultra,          Q::Ultra, Q::Ultra, PathTracerBounces::Eight,
                           Q::Ultra, PathTracerSpp::Two};
  const QualityBlock handheld{Q::High,   Q::High,           Q::Medium, Q::Medium, PathTracerBounces::Two,
                              Q::Medium, PathTracerSpp::One};
  // No platform's defaults.
  const QualityBlock edited{Q::High, Q::Ultra,           Q::High, Q::Ultra, PathTracerBounces::Three,
                            Q::High, PathTracerSpp::Four};
  // The toggle matters only for the handheld: with it on, the handheld has its own mix and no
  // numbered preset; with it off, it gets preset 2 like a desktop.
  const struct {
    const char* name;
    PlatformKind platform;
    bool default_tier;
    std::uint8_t preset;
    QualityBlock quality;
  } cases[] = {
      {"desktop", PlatformKind::Desktop, true, 2, ultra},
      {"desktop, tier toggle off", PlatformKind::Desktop, false, 2, ultra},
      {"phone", PlatformKind::Phone, true, 0, medium},
      {"phone, tier toggle off", PlatformKind::Phone, false, 0, medium},
      {"handheld", PlatformKind::Handheld, true, orsane_core::kCustomPreset, handheld},
      {"handheld counted as a desktop", PlatformKind::Handheld, false, 2, ultra},
  };
  // The toggle is the program's own: the next test finds it as it was.
  struct TierRestore {
    // Read when the object is created, before the loop sets the toggle. The destructor puts it
    // back even when an ASSERT leaves the test early.
    bool value = toggles::kPlatformDefaultTier.get();
    ~TierRestore() { toggles::kPlatformDefaultTier.set(value); }
  } tier_restore;
  // Six platforms and toggle settings on two screens make twelve runs, all on the same groups, so
  // each one must begin by setting its values itself.
  for (const ScreenKind screen : {ScreenKind::PhotoModeSettingsScreen, ScreenKind::BenchmarkSettingsScreen}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (screen == ScreenKind::PhotoModeSettingsScreen ? ", photo mode" : ""));
      toggles::kPlatformDefaultTier.set(c.default_tier);
      // Toggle and platform are set before the screen is shown, so it is drawn for this case from
      // its first frame on.
      harness_.app.device.platform = c.platform;
      show(BenchmarkKind::RayTracingInline, screen);
      const bool photo = screen == ScreenKind::PhotoModeSettingsScreen;
      ASSERT_TRUE(!photo || photo_->selection().has_value());
      orsane_core::SettingDefaults& values =
          photo ? photo_->selection()->values : group_->selection(BenchmarkKind::RayTracingInline).values;
      // A reference to the group's own optional, so it follows the button as it comes and goes
      // with the frames.
      const std::optional<Rect>& reset = photo ? photo_->reset_button() : group_->reset_button();

      values.quality = c.quality;
      // Custom on purpose, although a desktop's defaults belong to preset 2: whether a reset is
      // offered depends on the qualities, not on the preset's number.
      values.preset = orsane_core::kCustomPreset;
      (void)harness_.frame(*groups_);
      EXPECT_FALSE(reset.has_value()) << "the platform's defaults need no reset";

      // Differs from all three default blocks, so the button has to appear on any platform.
      values.quality = edited;
      (void)harness_.frame(*groups_);
      ASSERT_TRUE(reset.has_value());
      click(*reset);
      // Checked straight after the click: the frame with the release has already applied the
      // reset.
      EXPECT_EQ(values.quality, c.quality);
      // The preset follows the platform too: 2 for a desktop, 0 for a phone, Custom for the
      // handheld's own mix.
      EXPECT_EQ(values.preset, c.preset);
      (void)harness_.frame(*groups_);
      EXPECT_FALSE(reset.has_value());
    }
  }
}

// A refused resolution keeps the user on the screen with the reason: photo
// mode never starts with the settings of an earlier run.
TEST_F(BenchmarkSettingsTest, ARefusedPhotoModeStartStaysOnTheScreenAndSaysWhy) {
  auto& logs = tavik_foundation::testing::capture_logs();
  // The captured records are shared with other tests, so older ones are dropped before the exact
  // count below.
  logs.clear();
  show(BenchmarkKind::RayTracingInline, ScreenKind::PhotoModeSettingsScreen);
  ASSERT_TRUE(photo_->selection().has_value());
  photo_->selection()->values.opacity_micromaps = orsane_core::SettingSwitch::On;
  // Micromaps are on in the selection and gone from the device, so the settings cannot be resolved
  // when the start is pressed.
  harness_.app.device.capabilities.supports_inline_opacity_micromaps = false;
  (void)harness_.frame(*groups_);
  (void)posted();
  click(photo_->start_button());
  // Nothing at all is posted, unlike a refused benchmark start, which returns to the start screen.
  EXPECT_EQ(posted(), std::vector<AppEventKind>{});
  EXPECT_FALSE(selected_.has_value());
  ASSERT_TRUE(photo_->refusal().has_value());
  EXPECT_EQ(*photo_->refusal(), "Opacity micromaps are not supported by this GPU");
  (void)harness_.frame(*groups_);
  bool shown = false;
  // Read after a further frame, since the refusal is known only once the click has been handled.
  for (const auto& drawn : tavik_interface::testing::drawn_texts()) {
    shown = shown || drawn.text == "Opacity micromaps are not supported by this GPU";
  }
  EXPECT_TRUE(shown) << "the reason is on the screen";
  std::size_t logged = 0;
  for (const auto& record : logs.records()) {
    // The comparison gives 0 or 1, so the sum counts the records that match both the target and
    // the whole message.
    logged += record.target == "orsane::ui::photomode_settings_group" &&
              record.message ==
                  "Photomode flush validation failed (should not happen): Opacity micromaps are not "
                  "supported by this GPU";
  }
  // One press, one record: drawing the refusal again in later frames must not log it again.
  EXPECT_EQ(logged, 1U);
  EXPECT_EQ(harness_.flow().app_state.get().kind, ScreenKind::PhotoModeSettingsScreen);
  // Once the setting can be resolved the start goes through and the reason goes.
  harness_.app.device.capabilities.supports_inline_opacity_micromaps = true;
  click(photo_->start_button());
  EXPECT_EQ(posted(), std::vector{AppEventKind::StartPhotoMode});
  // A start that succeeds also clears the old reason, so it does not show up on the next visit.
  EXPECT_FALSE(photo_->refusal().has_value());
}

// A device without micromaps or reordering: on both screens their rows are
// shown but cannot be opened, while the other rows still open their lists.
TEST_F(BenchmarkSettingsTest, RowsTheDeviceCannotHonourAreDisabledOnBothScreens) {
  using S = orsane_core::SettingKind;
  // A pipeline path tracer lists both the micromap row and the reordering row, so one kind serves
  // for the two.
  const BenchmarkKind kind = BenchmarkKind::PathTracingPipeline;
  // Support on the inline side stays on to show that it does not enable the row of a pipeline
  // kind.
  harness_.app.device.capabilities.supports_inline_opacity_micromaps = true;
  harness_.app.device.capabilities.supports_pipeline_opacity_micromaps = false;
  harness_.app.device.capabilities.supports_shader_execution_reordering = false;
  for (const ScreenKind on : {ScreenKind::BenchmarkSettingsScreen, ScreenKind::PhotoModeSettingsScreen}) {
    show(kind, on);
    if (on == ScreenKind::BenchmarkSettingsScreen) {
      // An official run locks its rows anyway. Only in the custom type does a locked row show that
      // the device is the reason.
      click(group_->type_segments()[1]);
      ASSERT_EQ(group_->settings_type(kind), RunKind::Custom);
    }
    BenchmarkSettingsSelection& chosen =
        on == ScreenKind::PhotoModeSettingsScreen ? *photo_->selection() : group_->selection(kind);
    // A copy, not a reference, so it still holds the old values after the clicks.
    const orsane_core::SettingDefaults before = chosen.values;
    for (const S setting : {S::OpacityMicromap, S::ShaderExecutionReordering}) {
      EXPECT_FALSE(row(setting).editable) << static_cast<int>(on) << " " << static_cast<int>(setting);
      click(row(setting).stepper.control);
      (void)harness_.frame(*groups_);
      // A list that did not open reports no items; this is checked after a frame in which it could
      // have appeared.
      EXPECT_TRUE(row(setting).stepper.list_items.empty()) << static_cast<int>(on) << " " << static_cast<int>(setting);
    }
    EXPECT_EQ(chosen.values.opacity_micromaps, before.opacity_micromaps);
    EXPECT_EQ(chosen.values.shader_execution_reordering, before.shader_execution_reordering);
    // A row the device honours still opens.
    EXPECT_TRUE(row(S::Bounces).editable) << static_cast<int>(on);
    // The counterpart: the same clicks open the list of a row the device supports, so the empty
    // lists above are not due to a click that missed.
    click(row(S::Bounces).stepper.control);
    (void)harness_.frame(*groups_);
    EXPECT_FALSE(row(S::Bounces).stepper.list_items.empty()) << static_cast<int>(on);
    // The list of the bounces row is still open. Leaving the screen and emptying the queue gives
    // the second screen a clean start.
    harness_.flow().app_state.set(UiScreen::of(ScreenKind::StartScreen));
    (void)harness_.frame(*groups_);
    (void)posted();
  }
}

TEST_F(BenchmarkSettingsTest, PhotoModeStartsFromAnAccentAndShowsBackAndResetSelected) {
  using S = orsane_core::SettingKind;
  using testing::painted;
  show(BenchmarkKind::RayTracingInline, ScreenKind::PhotoModeSettingsScreen);
  // Makes the reset button appear, as its colours are to be compared too.
  pick(S::ShadowQuality, 0);
  ASSERT_TRUE(photo_->reset_button().has_value());
  (void)harness_.frame(*groups_, {testing::motion_event(ImVec2(1, 1))});
  (void)harness_.frame(*groups_);
  // The rectangles are copied after the pointer has been moved into the window's corner, so no
  // button shows its colour for being pointed at.
  const struct {
    const char* name;
    Rect button;
    ImU32 fill;
    ImU32 text;
  } cases[] = {
      {"Start custom: orange", photo_->start_button(), palette::kOrange, palette::kWhite},
      {"Back: the card's white behind dark-green text", photo_->back_button(), palette::kWhite, palette::kDarkGreen},
      {"Reset: white, dark-green text", *photo_->reset_button(), palette::kWhite, palette::kDarkGreen},
  };
  for (const auto& c : cases) {
    const testing::Painted seen = painted(c.button);
    // Fill and text are read back from what was drawn in the button's rectangle, so the test sees
    // the colours as painted and not as configured.
    EXPECT_EQ(seen.fill, c.fill) << c.name;
    EXPECT_EQ(seen.text, c.text) << c.name;
  }
  // The benchmark settings keep the screens' dark-green buttons.
  show(BenchmarkKind::RayTracingInline);
  // The same kind of button on the other screen: the orange and the white must not carry over to
  // the benchmark settings.
  EXPECT_EQ(painted(group_->start_button()).fill, palette::kDarkGreen);
  EXPECT_EQ(painted(group_->back_button()).fill, palette::kDarkGreen);
}

TEST_F(BenchmarkSettingsTest, ThePhotoModeCardOpensWithTheLogoBesideItsTitle) {
  show(BenchmarkKind::RayTracingInline, ScreenKind::PhotoModeSettingsScreen);
  (void)harness_.frame(*groups_);
  const HeaderLayout& header = photo_->header();
  EXPECT_GT(header.title.width(), 0.0F);
  // The 850-point card less its margins of 40 leaves 770 points; the logo takes 22 % of them.
  EXPECT_NEAR(header.logo.width(), 0.22F * 770.0F, 1.0F);
  // The height follows from the width by the logo's own proportions, so a stretched logo fails.
  EXPECT_NEAR(header.logo.height(), header.logo.width() * orsane_app::kLogoHeight / orsane_app::kLogoWidth, 1.0F);
  EXPECT_EQ(testing::painted(header.logo).fill, palette::kDarkGreen) << "the logo's own green";
  // 10 points after the logo its line, 15 more to the title.
  EXPECT_NEAR(header.title.min.x - header.logo.max.x, 25.0F, 0.5F);
  // The title must end above the first row, so header and rows do not overlap.
  EXPECT_LT(header.title.max.y, row(orsane_core::SettingKind::WindowMode).stepper.control.min.y);
}

// Adds controller input to the settings fixture. Tests hand groups_ the clock now_ themselves, and
// from then on time moves only as they advance it.
class BenchmarkSettingsGamepadTest : public BenchmarkSettingsTest {
 protected:
  // The base is set up first and torn down last, so the controller toggle is on only while the
  // groups exist and are complete.
  void SetUp() override {
    BenchmarkSettingsTest::SetUp();
    toggles::kControllerNavigation.set(true);
  }
  void TearDown() override {
    toggles::kControllerNavigation.set(false);
    BenchmarkSettingsTest::TearDown();
  }
  // One frame of 17 ms with the given controller state. A press is one step with the button down
  // and one with idle_, so that the next press counts as a new one.
  void step(const tavik_input::InputState& state) {
    now_ += std::chrono::milliseconds(17);
    (void)harness_.frame(*groups_, {}, &state);
  }
  // No button held and no axis moved; it stands for letting go.
  tavik_input::InputState idle_;
  controller_navigation::Clock::time_point now_{};
};

TEST_F(BenchmarkSettingsGamepadTest, TheTriggersSwitchTheTypeAndTheDpadStepsAFocusedRow) {
  using S = orsane_core::SettingKind;
  groups_->set_clock([this] { return now_; });
  show(BenchmarkKind::RayTracingInline);
  tavik_input::InputState down;
  down.gamepad_buttons[14] = true;
  step(down);
  step(idle_);
  // The first press hands the screen over to the controller, which the triggers and arrows below
  // depend on.
  ASSERT_TRUE(groups_->navigation().active);
  // The right trigger steps Official to Custom, and on, wrapping, back to Official.
  tavik_input::InputState right_trigger;
  right_trigger.gamepad_axes[7] = 0.6F;
  step(right_trigger);
  step(idle_);
  EXPECT_EQ(group_->settings_type(BenchmarkKind::RayTracingInline), RunKind::Custom);
  step(right_trigger);
  step(idle_);
  // There are two types, so the second press must wrap round to the first.
  EXPECT_EQ(group_->settings_type(BenchmarkKind::RayTracingInline), RunKind::Official);
  step(right_trigger);
  step(idle_);
  // A third press leaves the screen on custom, which the rest of the test needs because official
  // rows cannot be changed.
  ASSERT_EQ(group_->settings_type(BenchmarkKind::RayTracingInline), RunKind::Custom);

  // The shadow row, focused, shows its arrows: right at Ultra changes nothing, left steps to High.
  const StepperLayout shadow = row(S::ShadowQuality).stepper;
  ASSERT_NE(shadow.id, 0u);
  // Sets the focus directly instead of walking there with the d-pad, so the test does not depend
  // on the number of rows above.
  ImGui::SetFocusID(shadow.id, ImGui::FindWindowByID(shadow.window));
  // ImGui hides the focus mark after pointer use; it has to be visible for the row to count as
  // focused and show its arrows.
  GImGui->NavDisableHighlight = false;
  step(idle_);
  BenchmarkSettingsSelection& custom = group_->selection(BenchmarkKind::RayTracingInline);
  ASSERT_EQ(custom.values.quality.shadow, GraphicsQuality::Ultra);
  tavik_input::InputState right;
  right.gamepad_buttons[16] = true;
  tavik_input::InputState left;
  left.gamepad_buttons[15] = true;
  step(right);
  step(idle_);
  step(idle_);
  EXPECT_EQ(custom.values.quality.shadow, GraphicsQuality::Ultra);
  // A press that changes nothing is no edit either, so the preset keeps its number.
  EXPECT_EQ(custom.values.preset, 2);
  step(left);
  step(idle_);
  step(idle_);
  EXPECT_EQ(custom.values.quality.shadow, GraphicsQuality::High);
  // A step by the controller has the same effect as a pick from the list: the preset becomes
  // Custom.
  EXPECT_EQ(custom.values.preset, orsane_core::kCustomPreset);
  // The arrows are directions to ImGui as well, and would move the focus to a neighbour if the row
  // did not take them.
  EXPECT_EQ(GImGui->NavId, shadow.id) << "the arrows stay on the row";
}

TEST_F(BenchmarkSettingsGamepadTest, TheBackButtonLeavesThePhotoModeSettingsFromAFocusedRow) {
  groups_->set_clock([this] { return now_; });
  show(BenchmarkKind::RayTracingInline, ScreenKind::PhotoModeSettingsScreen);
  tavik_input::InputState down;
  down.gamepad_buttons[14] = true;
  step(down);
  step(idle_);
  step(idle_);
  // Something has the focus, so the press below shows that a focused row does not swallow the back
  // button.
  ASSERT_NE(GImGui->NavId, 0u);
  (void)posted();
  tavik_input::InputState back;
  back.gamepad_buttons[1] = true;
  step(back);
  // The event is there after the one frame with the button down, without waiting for its release.
  ASSERT_EQ(harness_.flow().queue.size(), 1u);
  EXPECT_EQ(harness_.flow().queue[0].kind, AppEventKind::ShowBenchmarkOptions);
  // Back from photo mode leads to the photo-mode variant of the selection.
  EXPECT_EQ(harness_.flow().queue[0].byte, 1);
}

TEST_F(BenchmarkSettingsGamepadTest, TheStickScrollsTheRowsUnderTheFocusForAtMostATenthOfASecondAFrame) {
  using S = orsane_core::SettingKind;
  groups_->set_clock([this] { return now_; });
  show(BenchmarkKind::RayTracingInline);
  tavik_input::InputState down;
  down.gamepad_buttons[14] = true;
  step(down);
  step(idle_);
  ASSERT_TRUE(groups_->navigation().active);
  const StepperLayout shadow = row(S::ShadowQuality).stepper;
  // The shadow row is focused directly, and its position then serves to measure the scrolling.
  ImGui::SetFocusID(shadow.id, ImGui::FindWindowByID(shadow.window));
  GImGui->NavDisableHighlight = false;
  step(idle_);
  step(idle_);
  const float top = row(S::ShadowQuality).stepper.control.min.y;
  // Below the half deflection that makes an arrow: (0.45 - 0.2) / 0.8 of 1500 points a second.
  tavik_input::InputState stick;
  stick.gamepad_axes[1] = 0.45F;  // down, as SDL gives it
  // (0.45 - 0.2) / 0.8 = 0.3125, times 1500 gives 468.75 points a second, so a tenth of a second
  // moves the rows by 46.875.
  const float per_tenth = 0.3125F * 1500.0F * 0.1F;
  now_ += std::chrono::milliseconds(100);
  (void)harness_.frame(*groups_, {}, &stick);
  // Scrolling down moves the rows up in the window, hence the minus.
  EXPECT_NEAR(row(S::ShadowQuality).stepper.control.min.y, top - per_tenth, 1.0F);
  EXPECT_TRUE(ImGui::IsMousePosValid()) << "the scroll places the pointer on the focus";
  // A pause of 2.5 seconds counts as a tenth of one: the rows move by 46.875 again, to 93.75 in
  // all. Without the cap this frame alone would scroll by about 1172 points.
  now_ += std::chrono::milliseconds(2500);
  (void)harness_.frame(*groups_, {}, &stick);
  // The tolerance is doubled along with the distance, as two frames of rounding add up.
  EXPECT_NEAR(row(S::ShadowQuality).stepper.control.min.y, top - 2 * per_tenth, 2.0F);
  // Let go: the placed pointer goes, and the rows stay.
  now_ += std::chrono::milliseconds(100);
  (void)harness_.frame(*groups_, {}, &idle_);
  // The pointer was placed only for the scroll. Left behind, it would keep pointing at a row the
  // user never aimed at.
  EXPECT_FALSE(ImGui::IsMousePosValid());
  EXPECT_NEAR(row(S::ShadowQuality).stepper.control.min.y, top - 2 * per_tenth, 2.0F);
  // Placing and removing the pointer must not count as mouse use, which would take the screen away
  // from the controller.
  EXPECT_TRUE(groups_->navigation().active);
}

}  // namespace
}  // namespace orsane_ui
