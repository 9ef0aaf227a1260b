// The running photo mode's screen: the panel controls' d-pad timeline and
// bounds, the panel's lists and value texts, the focus marker's fade, the
// playback and capture buttons, the pause menu in kiosk mode and through the
// shared pause panel, the camera-controls help, the panel's place, and the
// kiosk power plot.
#include "orsane_ui/run_photomode_group.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "orsane_core/toggles.hpp"
#include "orsane_i18n/translations.hpp"
#include "screen_fonts.hpp"
#include "screen_input.hpp"
#include "tavik_camera/camera.hpp"
#include "widget_window.hpp"

namespace orsane_ui::run_photomode_group {
namespace {

using namespace std::chrono_literals;
using control_panel_custom_widgets::SliderControl;
using control_panel_custom_widgets::SliderScale;
using control_panel_custom_widgets::ToggleControl;
using orsane_app::AppEventKind;
using orsane_app::PhotoModeView;
using orsane_app::ScreenKind;
using orsane_app::UiScreen;

std::unique_ptr<SliderControl> unit_slider(float& value, float lo, float hi, std::vector<float>* changes) {
  auto slider = std::make_unique<SliderControl>();
  slider->label = "VALUE";
  slider->value = &value;
  slider->step = 1.0;
  slider->min = lo;
  slider->max = hi;
  if (changes != nullptr) slider->on_change = [changes](float v) { changes->push_back(v); };
  return slider;
}

// Holding right on a focused slider, frame by frame from a released d-pad:
// the step that frame moved the value by.
TEST(PanelSliderNavigation, HoldingADirectionFollowsTheRepeatTimeline) {
  float value = 0.0F;
  auto slider = unit_slider(value, -1e6F, 1e6F, nullptr);
  HeldDirections held;
  held.record(false, false);  // the focus arrived with the d-pad up
  std::vector<double> moved;
  for (int frame = 1; frame <= 500; ++frame) {
    const float before = value;
    held.record(false, true);
    slider->navigate(held, {});
    moved.push_back(static_cast<double>(value - before));
  }
  const struct {
    int frame;
    double step;
  } cases[] = {
      {1, 1.0},    {2, 0.0},
      {10, 0.0},   {11, 1.0},
      {150, 1.0},  {151, 2.5 * (1 - 1.0 / 350) + 10.0 / 350},
      {325, 6.25}, {499, 2.5 / 350 + 10.0 * 349 / 350},
      {500, 10.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(moved[c.frame - 1], c.step, 1e-3) << "frame " << c.frame;
}

TEST(PanelSliderNavigation, TheValueStaysInItsRangeAndShortHistoriesMoveTenSteps) {
  const struct {
    const char* name;
    std::vector<bool> left, right;  // oldest first
    float before, lo, hi;
    float after;
    std::vector<float> changes;
  } cases[] = {
      {"right at the maximum stays there and reports it", {false}, {false, true}, 5, 0, 5, 5, {5}},
      {"left at the minimum", {false, true}, {false}, 0, 0, 5, 0, {0}},
      {"a history of held entries only counts as held for the whole limit", {false}, {true}, 0, 0, 100, 10, {10}},
      {"both directions: left first, then right", {false, true}, {false, true}, 3, 0, 10, 3, {2, 3}},
      {"nothing held", {false}, {false}, 3, 0, 10, 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    float value = c.before;
    std::vector<float> changes;
    auto slider = unit_slider(value, c.lo, c.hi, &changes);
    HeldDirections held;
    for (std::size_t i = 0; i < std::max(c.left.size(), c.right.size()); ++i) {
      held.record(i < c.left.size() && c.left[i], i < c.right.size() && c.right[i]);
    }
    slider->navigate(held, {});
    EXPECT_EQ(value, c.after);
    EXPECT_EQ(changes, c.changes);
  }
}

TEST(PanelControlNavigation, DisabledControlsIgnoreTheDpadAndSwitchesAnswerEveryPress) {
  bool on = false;
  std::vector<bool> heard;
  ToggleControl toggle;
  toggle.value = &on;
  toggle.on_change = [&](bool v) { heard.push_back(v); };
  HeldDirections held;
  held.record(false, false);
  held.record(true, false);
  toggle.navigate(held, {});
  EXPECT_FALSE(on);
  EXPECT_EQ(heard, std::vector<bool>{false}) << "a left press on a switch already off is still heard";
  held.record(true, true);
  toggle.navigate(held, {});
  EXPECT_TRUE(on) << "a held left does nothing, a new right press turns it on";
  // While the spline plays, a control fixed while playing changes nothing.
  ControlContext playing;
  playing.playing = true;
  float value = 1.0F;
  auto slider = unit_slider(value, 0, 10, nullptr);
  HeldDirections press;
  press.record(false, false);
  press.record(false, true);
  slider->navigate(press, playing);
  toggle.navigate(press, playing);
  EXPECT_EQ(value, 1.0F);
  slider->rules.editable_while_playing = true;
  slider->navigate(press, playing);
  EXPECT_EQ(value, 2.0F);
}

TEST(PanelValueTexts, ReadAsThePanelShowsThem) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {shutter_text(0.004F), "1 / 250.00"},
      {shutter_text(1.0F), "1.00"},
      {shutter_text(2.0F), "2.00"},
      {shutter_text(0.0000625F), "1 / 16000.00"},
      {whole_text(-0.4F), "0"},
      {whole_text(-0.6F), "-1"},
      {whole_text(88.5F), "89"},
      {decimals_text(18.0F, 1), "18.0"},
      {aperture_text(2.4F), "f/2.4"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// The SHUTTER SPEED slider of the exposure tab dragged across its bar:
// the bar spans 1/16000 s to 6 s logarithmically (its middle is their
// geometric mean), and its left end, or past it, is the shortest time, never 0.
class ShutterSliderDrag : public orsane_ui::testing::WidgetWindow {
 protected:
  orsane_ui::testing::ScreenFonts fonts_;
};

TEST_F(ShutterSliderDrag, TheBarSpansItsRangeLogarithmicallyFromTheShortestTime) {
  PhotoModeValues values;
  values.auto_exposure = false;
  values.shutter_speed = 0.01F;
  const ControlContext context;
  ControlList list = tab_controls(2, values, context);
  SliderControl* shutter = nullptr;
  for (const auto& control : list) {
    auto* slider = dynamic_cast<SliderControl*>(control.get());
    if (slider != nullptr && slider->label == "SHUTTER SPEED") shutter = slider;
  }
  ASSERT_NE(shutter, nullptr);
  Rect bar;
  const auto widget = [&] {
    shutter->ui(context);
    bar = Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
  };
  (void)frame(widget);
  ASSERT_GT(bar.width(), 100.0F);
  const double lo = 1.0 / 16000.0;
  const double hi = 6.0;
  const struct {
    float fraction;  // of the bar's width from its left end
    double value;
    const char* text;  // none: not checked
  } cases[] = {
      {-0.5F, lo, "1 / 16000.00"},
      {0.0F, lo, "1 / 16000.00"},
      {0.25F, std::pow(lo, 0.75) * std::pow(hi, 0.25), nullptr},
      {0.5F, std::sqrt(lo * hi), nullptr},
      {1.0F, hi, "6.00"},
      {1.5F, hi, "6.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fraction);
    const ImVec2 middle((bar.min.x + bar.max.x) / 2, (bar.min.y + bar.max.y) / 2);
    const ImVec2 to(bar.min.x + c.fraction * bar.width(), middle.y);
    tavik_interface::testing::mouse(middle, false);
    (void)frame(widget);
    tavik_interface::testing::mouse(middle, true);
    (void)frame(widget);
    tavik_interface::testing::mouse(to, true);
    (void)frame(widget);
    const std::string text = frame(widget);
    tavik_interface::testing::mouse(to, false);
    (void)frame(widget);
    // Within a step (1/16000 s) of the drag's value, and within the range.
    EXPECT_NEAR(values.shutter_speed, c.value, lo);
    EXPECT_GE(values.shutter_speed, static_cast<float>(lo));
    EXPECT_LE(values.shutter_speed, static_cast<float>(hi));
    if (c.text != nullptr) {
      EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
  }
}

std::vector<std::string> labels(const ControlList& list) {
  std::vector<std::string> out;
  for (const auto& control : list) {
    if (const auto* s = dynamic_cast<const SliderControl*>(control.get())) out.push_back(s->label);
    if (const auto* t = dynamic_cast<const ToggleControl*>(control.get())) out.push_back(t->label);
  }
  return out;
}

TEST(PanelTabs, EachTabListsItsControlsAsTheValuesAndTheRendererAllow) {
  using L = std::vector<std::string>;
  const struct {
    std::uint32_t tab;
    bool accumulation, depth_of_field, auto_exposure;
    L expected;
  } cases[] = {
      {0, false, false, true, L{"PRECISION MODE", "SHOW GRID", "VIEW ROLL"}},
      {0, true, false, true, L{"PRECISION MODE", "SHOW GRID", "VIEW ROLL", "SAMPLES PER PIXEL"}},
      {1, false, false, true, L{"FOCAL LENGTH", "APERTURE", "DEPTH OF FIELD"}},
      {1, false, true, true, L{"FOCAL LENGTH", "APERTURE", "DEPTH OF FIELD", "FOCUS DISTANCE"}},
      {2, false, false, true, L{"SUN INTENSITY FACTOR", "EXPOSURE COMPENSATION", "AUTO EXPOSURE"}},
      {2, false, false, false, L{"SUN INTENSITY FACTOR", "EXPOSURE COMPENSATION", "AUTO EXPOSURE", "SHUTTER SPEED"}},
  };
  for (const auto& c : cases) {
    PhotoModeValues values;
    values.depth_of_field = c.depth_of_field;
    values.auto_exposure = c.auto_exposure;
    ControlContext context;
    context.accumulation = c.accumulation;
    EXPECT_EQ(labels(tab_controls(c.tab, values, context)), c.expected) << "tab " << c.tab;
  }
  // While the spline plays only these stay editable.
  PhotoModeValues values;
  values.depth_of_field = true;
  values.auto_exposure = false;
  ControlContext playing;
  playing.playing = true;
  playing.accumulation = true;
  L editable;
  for (std::uint32_t tab = 0; tab < 3; ++tab) {
    for (const auto& control : tab_controls(tab, values, playing)) {
      const auto* s = dynamic_cast<const SliderControl*>(control.get());
      const auto* t = dynamic_cast<const ToggleControl*>(control.get());
      if (s != nullptr && s->rules.enabled(playing)) editable.push_back(s->label);
      if (t != nullptr && t->rules.enabled(playing)) editable.push_back(t->label);
    }
  }
  EXPECT_EQ(editable,
            (L{"SHOW GRID", "SAMPLES PER PIXEL", "DEPTH OF FIELD", "SUN INTENSITY FACTOR", "EXPOSURE COMPENSATION"}));
}

TEST(PanelFocus, TheDpadWrapsThroughTheListAndTheShouldersThroughTheTabs) {
  const struct {
    std::uint64_t focused;
    std::size_t controls;
    bool up, down;
    std::uint64_t after;
  } focus[] = {
      {0, 3, true, false, 2}, {2, 3, false, true, 0},
      {1, 3, false, true, 2}, {3, 3, false, false, 2},  // the list became shorter: the last control
      {1, 4, true, true, 0},                            // up wins
  };
  for (const auto& c : focus) {
    ControlPanelState panel;
    panel.focused_control = c.focused;
    move_focus(panel, c.controls, c.up, c.down);
    EXPECT_EQ(panel.focused_control, c.after) << c.focused << " of " << c.controls;
  }
  const struct {
    std::uint32_t tab;
    bool left, right;
    std::uint32_t after;
  } tabs[] = {{0, true, false, 2}, {2, false, true, 0}, {1, true, true, 1}, {1, false, false, 1}};
  for (const auto& c : tabs) {
    ControlPanelState panel;
    panel.selected_tab = c.tab;
    switch_tab(panel, c.left, c.right);
    EXPECT_EQ(panel.selected_tab, c.after) << c.tab << c.left << c.right;
  }
}

TEST(ClickToFocus, TheMarkerFadesOverOneAndAHalfSecondsUnlessPinned) {
  const struct {
    std::chrono::nanoseconds elapsed;
    std::uint8_t alpha;
  } cases[] = {{0ns, 255}, {750ms, 127}, {1500ms, 0}, {3s, 0}};
  for (const auto& c : cases) EXPECT_EQ(focus_marker_alpha(c.elapsed), c.alpha) << c.elapsed.count();

  const auto start = ClickToFocusState::Clock::time_point(10s);
  ClickToFocusState state;
  state.set_point({1, 2, 3}, start);
  EXPECT_FALSE(state.update(start + 1500ms)) << "at exactly 1.5 s it is still drawn";
  EXPECT_TRUE(state.active);
  EXPECT_TRUE(state.update(start + 1501ms));
  EXPECT_FALSE(state.active);
  state.set_point({1, 2, 3}, start);
  state.pinned = true;
  EXPECT_FALSE(state.update(start + 10s));
  EXPECT_EQ(state.since, start + 10s) << "a pinned marker never fades";
  ASSERT_TRUE(state.pinned_point().has_value());
  EXPECT_EQ((*state.pinned_point())[2], 3.0F);
}

TEST(PlaybackButtons, SpeedPressesAndTheClamp) {
  const struct {
    std::int32_t speed;
    bool rewind;
    std::int32_t after;
  } cases[] = {{3, true, -1}, {-1, true, -2}, {-4, false, 1}, {0, false, 1}, {10, false, 10}, {-10, true, -10}};
  for (const auto& c : cases) {
    const std::int32_t pressed = c.rewind ? rewind_pressed(c.speed) : fast_forward_pressed(c.speed);
    EXPECT_EQ(clamp_speed(pressed), c.after) << c.speed << (c.rewind ? " rewind" : " forward");
  }
}

TEST(CaptureSamples, ThePanelValueIsTruncatedAndBounded) {
  const struct {
    bool accumulation;
    float value;
    std::uint32_t samples;
  } cases[] = {
      {true, 1024.0F, 1024},
      {true, 3.9F, 3},
      {false, 64.0F, 0},
      {true, -2.0F, 0},
      {true, std::numeric_limits<float>::quiet_NaN(), 0},
      {true, 5e9F, 4294967295U},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_samples(c.accumulation, c.value), c.samples) << c.value;
}

std::vector<PowerSample> power(std::size_t count, double watts) {
  std::vector<PowerSample> samples;
  for (std::size_t i = 0; i < count; ++i) {
    samples.push_back({PowerSample::Kind::Power, watts + static_cast<double>(i), 0.0, i * 500'000'000ULL});
  }
  return samples;
}

TEST(KioskPowerPlot, NeedsThreeSamplesAndKeepsTheLastHundred) {
  EXPECT_FALSE(kiosk_power_plot(power(2, 5)).has_value());
  const auto three = kiosk_power_plot(power(3, 5));
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->points.size(), 3U);
  EXPECT_DOUBLE_EQ(three->span, 1.0);
  const auto many = kiosk_power_plot(power(150, 5));
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(many->points.size(), 100U);
  EXPECT_DOUBLE_EQ(many->span, 99 * 0.5) << "the span covers only the plotted samples";
  EXPECT_DOUBLE_EQ(many->lower, 55.0);
  EXPECT_DOUBLE_EQ(many->upper, 154.0);
  const auto faulty = kiosk_power_plot(power(4, -10));
  ASSERT_TRUE(faulty.has_value());
  EXPECT_EQ(faulty->lower, 0.0) << "a negative reading does not take the axis below 0";
  EXPECT_EQ(faulty->upper, 0.0);
}

// The group on the photo-mode screen of a 1280 x 720 window.
class RunPhotoModeGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::unique_ptr<UiGroup>> list;
    auto group = std::make_unique<RunPhotoModeGroup>();
    group_ = group.get();
    list.push_back(std::move(group));
    groups_ = std::make_unique<UiGroups>(std::move(list));
    harness_.flow().app_state.set(UiScreen::of(ScreenKind::RunPhotoMode));
    PhotoModeView view;
    view.begin_capture = [this](std::uint32_t samples) { captures_.push_back(samples); };
    view.resume = [this] { ++resumes_; };
    // The photo mode's cameras: paused, a free camera made from the sequence's.
    view.active_camera = &sequence_;
    view.set_spline_paused = [this](bool paused) {
      if (!paused) {
        free_.reset();
      } else if (!free_) {
        free_ = sequence_;
      }
    };
    view.free_camera = [this]() -> tavik_camera::CameraController* { return free_ ? &*free_ : nullptr; };
    view.request_focus_pick = [this](std::array<float, 2> uv) {
      picks_.push_back(uv);
      return true;
    };
    view.rearm_focus_pick = [this] { ++rearms_; };
    harness_.app.photo_mode = view;
  }
  void TearDown() override { orsane_core::toggles::kKioskMode.set(false); }

  void frame() { (void)harness_.frame(*groups_); }
  // One frame; the text it drew.
  std::string frame_text() { return harness_.frame(*groups_); }
  void click(const Rect& rect) {
    const ImVec2 at((rect.min.x + rect.max.x) / 2, (rect.min.y + rect.max.y) / 2);
    (void)harness_.frame(*groups_, {testing::motion_event(at)});
    (void)harness_.frame(*groups_, {testing::button_event(at, true)});
    (void)harness_.frame(*groups_, {testing::button_event(at, false)});
  }

  testing::ScreenHarness harness_;
  std::unique_ptr<UiGroups> groups_;
  RunPhotoModeGroup* group_ = nullptr;
  std::vector<std::uint32_t> captures_;
  int resumes_ = 0;
  tavik_camera::CameraController sequence_;
  std::optional<tavik_camera::CameraController> free_;
  std::vector<std::array<float, 2>> picks_;
  int rearms_ = 0;
};

// Paused, the panel's lens, exposure and roll values steer the free camera
// the frame renders with; with automatic exposure the shutter value follows
// the camera instead. Playing, or on a camera reset, the free camera goes
// back to the sequence's and the values follow the sequence's camera.
TEST_F(RunPhotoModeGroupTest, ThePanelsValuesSteerTheFreeCameraAndFollowTheSequencesCamera) {
  using tavik_camera::Camera;
  sequence_.lens = tavik_camera::CameraLens{};
  sequence_.lens.focal_length = 24.0F;
  sequence_.lens.focus_distance = 5.0F;
  sequence_.lens.f_stop = 4.0F;
  sequence_.lens.shutter_time = 0.01F;
  sequence_.rig.position_driver.position = glm::vec3(1.0F, 2.0F, 3.0F);
  Camera::set_roll_degrees(sequence_, 10.0F);
  frame();
  frame();
  PhotoModeValues& values = group_->values();
  EXPECT_FALSE(free_.has_value()) << "the sequence plays its own camera";
  EXPECT_EQ(values.focal_length, 24.0F);
  EXPECT_EQ(values.focus_distance, 5.0F);
  EXPECT_EQ(values.aperture, 4.0F);
  EXPECT_EQ(values.shutter_speed, 0.01F);
  EXPECT_NEAR(values.view_roll, 10.0F, 1e-3F);

  values.playing = false;
  values.focal_length = 50.0F;
  values.aperture = 8.0F;
  values.focus_distance = 3.0F;
  values.view_roll = -20.0F;
  values.auto_exposure = false;
  values.shutter_speed = 0.002F;
  frame();
  ASSERT_TRUE(free_.has_value()) << "paused, the user holds a free camera";
  EXPECT_EQ(free_->lens.focal_length, 50.0F);
  EXPECT_EQ(free_->lens.f_stop, 8.0F);
  EXPECT_EQ(free_->lens.focus_distance, 3.0F);
  EXPECT_EQ(free_->lens.shutter_time, 0.002F);
  EXPECT_NEAR(Camera::roll_degrees(*free_), -20.0F, 1e-3F);
  EXPECT_EQ(sequence_.lens.focal_length, 24.0F) << "the sequence's camera keeps its own";

  values.auto_exposure = true;
  free_->lens.shutter_time = 0.05F;  // the camera's own exposure
  frame();
  EXPECT_EQ(values.shutter_speed, 0.05F);
  EXPECT_EQ(free_->lens.shutter_time, 0.05F);

  free_->rig.position_driver.position = glm::vec3(9.0F, 9.0F, 9.0F);
  values.camera_reset_requested = true;
  frame();
  ASSERT_TRUE(free_.has_value());
  EXPECT_EQ(free_->rig.position_driver.position, sequence_.rig.position_driver.position) << "reset to the sequence's";
  EXPECT_EQ(values.focal_length, 24.0F);
  EXPECT_FALSE(values.camera_reset_requested) << "one frame";
  frame();
  EXPECT_EQ(free_->lens.focal_length, 24.0F) << "paused again, the values steer it from there";

  values.playing = true;
  frame();
  EXPECT_FALSE(free_.has_value());
}

// A click in the scene, off the overlays, asks for a focus pick there; the
// picked point sets the focus distance and a marker, drawn where the camera
// shows the point, at alpha 127 after 0.75 s and gone after 1.5 s on the
// frame clock, which lets the next click pick. Pinned by its lock button,
// it stays and the focus distance follows the camera.
TEST_F(RunPhotoModeGroupTest, AClickFocusesWhereItPickedAndTheMarkerFadesUnlessPinned) {
  using namespace std::chrono_literals;
  PhotoModeView& view = *harness_.app.photo_mode;
  sequence_.rig.position_driver.position = glm::vec3(0.5F, 0.5F, -10.0F);
  view.world_to_clip = glm::mat4(1.0F);  // clip = world: the point (0.5, 0.5) shows at 3/4, 1/4
  harness_.app.clock.elapsed = 10s;
  frame();
  group_->values().playing = false;
  frame();
  frame();
  ASSERT_TRUE(free_.has_value());

  const ImVec2 at(400.0F, 300.0F);
  (void)harness_.frame(*groups_, {testing::motion_event(at)});
  (void)harness_.frame(*groups_, {testing::button_event(at, true)});
  (void)harness_.frame(*groups_, {testing::button_event(at, false)});
  ASSERT_EQ(picks_.size(), 1U) << "one pick per click";
  EXPECT_FLOAT_EQ(picks_[0][0], 400.0F / 1280.0F);
  EXPECT_FLOAT_EQ(picks_[0][1], 300.0F / 720.0F);
  click(group_->capture_button());
  EXPECT_EQ(picks_.size(), 1U) << "a click on an overlay is the overlay's";

  const std::array<float, 3> point{0.5F, 0.5F, 2.0F};
  view.picked_point = point;
  frame();
  view.picked_point.reset();
  EXPECT_EQ(rearms_, 1) << "the point is used once";
  EXPECT_FLOAT_EQ(group_->values().focus_distance, 12.0F);
  frame();
  EXPECT_EQ(free_->lens.focus_distance, 12.0F) << "and reaches the camera";
  const struct {
    std::chrono::nanoseconds after;
    std::optional<int> alpha;  // none: gone
  } fade[] = {{0s, 255}, {750ms, 127}, {1500ms, 0}, {1500ms + 1ns, std::nullopt}};
  for (const auto& c : fade) {
    harness_.app.clock.elapsed = 10s + c.after;
    frame();
    if (!c.alpha) {
      EXPECT_FALSE(group_->focus_marker().has_value()) << c.after.count();
      continue;
    }
    ASSERT_TRUE(group_->focus_marker().has_value()) << c.after.count();
    EXPECT_EQ(group_->focus_marker()->alpha, *c.alpha) << c.after.count();
    EXPECT_FLOAT_EQ(group_->focus_marker()->centre.x, 960.0F);
    EXPECT_FLOAT_EQ(group_->focus_marker()->centre.y, 180.0F);
  }
  EXPECT_EQ(rearms_, 2) << "the ended marker lets the next click pick";

  view.picked_point = point;
  frame();
  view.picked_point.reset();
  ASSERT_TRUE(group_->focus_marker().has_value());
  click(group_->focus_marker()->lock);
  EXPECT_TRUE(group_->values().click_to_focus.pinned);
  harness_.app.clock.elapsed = 30s;
  free_->rig.position_driver.position = glm::vec3(0.5F, 0.5F, -4.0F);
  frame();
  ASSERT_TRUE(group_->focus_marker().has_value()) << "a pinned marker stays";
  EXPECT_EQ(group_->focus_marker()->alpha, 255);
  EXPECT_FLOAT_EQ(group_->values().focus_distance, 6.0F) << "the focus follows the pinned point";
}

// In kiosk mode with a controller, a playback or capture button is lit while
// its controller button is held: X rewind, Y play, B fast forward, View
// capture. Outside kiosk mode the controller lights nothing.
TEST_F(RunPhotoModeGroupTest, AHeldControllerButtonLightsItsButton) {
  orsane_core::toggles::kControllerNavigation.set(true);
  const struct {
    bool kiosk;
    std::size_t button;
    std::vector<std::string> lit;
  } cases[] = {{true, 3, {"rewind"}},  {true, 2, {"play"}}, {true, 1, {"forward"}},
               {true, 8, {"capture"}}, {true, 6, {}},       {false, 3, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    orsane_core::toggles::kKioskMode.set(c.kiosk);
    tavik_input::InputState pad;
    pad.gamepad_buttons[6] = true;  // a button no screen uses gives the controller the interface
    (void)harness_.frame(*groups_, {}, &pad);
    harness_.flow().app_state.set(UiScreen::of(ScreenKind::StartScreen));
    (void)harness_.frame(*groups_, {}, &pad);
    harness_.flow().app_state.set(UiScreen::of(ScreenKind::RunPhotoMode));
    (void)harness_.frame(*groups_, {}, &pad);
    pad.gamepad_buttons[c.button] = true;
    (void)harness_.frame(*groups_, {}, &pad);
    (void)harness_.frame(*groups_, {}, &pad);
    EXPECT_EQ(group_->highlighted_buttons(), c.lit);
    pad.gamepad_buttons = {};
    pad.gamepad_buttons[6] = true;
    (void)harness_.frame(*groups_, {}, &pad);
    EXPECT_TRUE(group_->highlighted_buttons().empty()) << "released";
  }
  orsane_core::toggles::kControllerNavigation.set(false);
}

TEST_F(RunPhotoModeGroupTest, ThePanelIs400By300TwelvePointsFromTheRightAndBottomEdges) {
  frame();
  frame();
  const Rect& panel = group_->panel();
  EXPECT_FLOAT_EQ(panel.width(), 400.0F);
  EXPECT_FLOAT_EQ(panel.height(), 300.0F);
  EXPECT_FLOAT_EQ(1280.0F - panel.max.x, 12.0F);
  EXPECT_FLOAT_EQ(720.0F - panel.max.y, 12.0F);
}

TEST_F(RunPhotoModeGroupTest, ACaptureStartsOnceAndTheButtonIsDisabledForNineFrames) {
  frame();
  frame();
  const Rect button = group_->capture_button();
  ASSERT_GT(button.width(), 0.0F);
  click(button);
  ASSERT_EQ(captures_, std::vector<std::uint32_t>{0}) << "no accumulation: a plain capture";
  // The press set the flash in the last frame of the click.
  int disabled = 0;
  while (!group_->capture_enabled() && disabled < 20) {
    frame();
    ++disabled;
  }
  EXPECT_EQ(disabled, 9);
  click(group_->capture_button());
  EXPECT_EQ(captures_.size(), 2U) << "enabled again once the flash is gone";
}

TEST_F(RunPhotoModeGroupTest, ThePlaybackButtonsDriveTheSpeed) {
  frame();
  frame();
  group_->values().speed = 3;
  click(group_->rewind_button());
  EXPECT_EQ(group_->values().speed, -1);
  click(group_->rewind_button());
  EXPECT_EQ(group_->values().speed, -2);
  group_->values().speed = 10;
  click(group_->fast_forward_button());
  EXPECT_EQ(group_->values().speed, 10) << "clamped in the frame of the press";
}

TEST_F(RunPhotoModeGroupTest, KioskModeKeepsVisitorsInThePauseMenu) {
  const struct {
    bool kiosk;
    std::vector<AppEventKind> posted;
  } cases[] = {{false, {AppEventKind::ReturnToStart}}, {true, {}}};
  for (const auto& c : cases) {
    orsane_core::toggles::kKioskMode.set(c.kiosk);
    harness_.app.photo_mode->phase = PhotoModeView::Phase::Paused;
    frame();
    frame();
    ASSERT_GT(group_->return_button().width(), 0.0F);
    (void)harness_.posted();
    click(group_->return_button());
    EXPECT_EQ(harness_.posted(), c.posted) << "kiosk " << c.kiosk;
    EXPECT_EQ(group_->panel().width(), 0.0F) << "the paused screen shows only the menu";
    click(group_->resume_button());
    EXPECT_EQ(resumes_, 1);
    resumes_ = 0;
  }
}

// Paused, the screen is the shared pause panel: the title beside the logo,
// the question the panel's gap below the separator, and both buttons in the
// panel's button frame, centred there.
TEST_F(RunPhotoModeGroupTest, ThePauseMenuIsTheSharedPausePanel) {
  harness_.app.photo_mode->phase = PhotoModeView::Phase::Paused;
  frame();
  const std::string text = frame_text();
  const std::string title = orsane_i18n::translate("photo_mode_paused");
  const std::string question = orsane_i18n::translate("Are you sure you want to quit?");
  const std::size_t title_at = text.find(title);
  const std::size_t question_at = text.find(question);
  ASSERT_NE(title_at, std::string::npos) << text;
  ASSERT_NE(question_at, std::string::npos) << text;
  EXPECT_LT(title_at, question_at);
  for (const char* key : {"resume", "return_to_start"}) {
    EXPECT_NE(text.find(orsane_i18n::translate(key)), std::string::npos) << key;
  }

  const PausePanelLayout& layout = group_->pause_layout();
  ASSERT_GT(layout.logo.width(), 0.0F);
  EXPECT_LT(layout.logo.max.x, layout.title.min.x);
  EXPECT_NEAR(layout.question.min.y - layout.separator_y, pause_question_gap() * points(), 1.0F);
  const Rect resume = group_->resume_button();
  const Rect leave = group_->return_button();
  for (const Rect& button : {resume, leave}) {
    EXPECT_GE(button.min.x, layout.buttons.min.x);
    EXPECT_LE(button.max.x, layout.buttons.max.x);
    EXPECT_GE(button.min.y, layout.buttons.min.y);
    EXPECT_LE(button.max.y, layout.buttons.max.y + 1.0F) << "to the pixel";
  }
  EXPECT_LT(resume.max.x, leave.min.x) << "Resume stands left of Return to start";
  EXPECT_NEAR(resume.min.x - layout.buttons.min.x, layout.buttons.max.x - leave.max.x, 1.0F);
}

// The pause menu's texts as the system writes them: the title in capitals,
// the buttons in sentence case.
TEST_F(RunPhotoModeGroupTest, ThePauseMenuTextsAreTheSystemsOwn) {
  harness_.app.photo_mode->phase = PhotoModeView::Phase::Paused;
  frame();
  const std::string text = frame_text();
  for (const char* label :
       {"PHOTO MODE PAUSED", "Are you sure you want to quit?", "Resume", "Return to start screen"}) {
    EXPECT_NE(text.find(label), std::string::npos) << "\"" << label << "\" in\n" << text;
  }
}

// The camera-controls help stands in the top-right corner, the overlay
// margin from both edges, in its 350 x 200 box: the free camera's keyboard
// rows while the spline is paused; no box while it plays (with keys and the
// mouse it has no row to show) nor with the interface hidden.
TEST_F(RunPhotoModeGroupTest, TheCameraHelpListsTheFreeCameraControlsWhileTheSplineIsPaused) {
  const std::vector<std::string> keyboard{"Rotate Camera", "Focus Point", "W/A/S/D - Move Camera",
                                          "Q/E - Crane Down / Up", "SpaceBar - Speed Boost"};
  const struct {
    const char* name;
    bool playing;
    bool hidden;
    bool drawn;
    std::vector<std::string> rows;
  } cases[] = {{"spline paused", false, false, true, keyboard},
               {"spline playing", true, false, false, {}},
               {"interface hidden", false, true, false, {}}};
  frame();  // the screen's first frame sets the values it opens with
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    group_->values().playing = c.playing;
    group_->values().interface_hidden = c.hidden;
    frame();
    frame();
    const Rect help = group_->camera_help();
    if (!c.drawn) {
      EXPECT_EQ(help.width(), 0.0F);
    } else {
      EXPECT_NEAR(1280.0F - help.max.x, 12.0F, 0.5F);
      EXPECT_NEAR(help.min.y, 12.0F, 0.5F);
      EXPECT_GE(help.width(), 350.0F);
      EXPECT_GE(help.height(), 200.0F);
    }
    const std::vector<tavik_interface::testing::DrawnText> texts = tavik_interface::testing::drawn_texts();
    const auto drawn = [&](const std::string& wanted) -> const tavik_interface::testing::DrawnText* {
      for (const auto& text : texts) {
        if (text.text == wanted) return &text;
      }
      return nullptr;
    };
    // Top to bottom inside the help, each its icon (read as '?') then its
    // label, ending at the help's right edge.
    float last_top = help.min.y - 1.0F;
    for (const std::string& row : c.rows) {
      const auto* text = drawn("? " + row);
      ASSERT_NE(text, nullptr) << row;
      EXPECT_GE(text->rect.Min.y, last_top) << row << " out of order";
      EXPECT_LE(text->rect.Max.y, help.max.y) << row;
      EXPECT_NEAR(text->rect.Max.x, help.max.x, 2.0F) << row << " is not right-aligned";
      last_top = text->rect.Max.y;
    }
    if (c.rows.empty()) {
      for (const std::string& row : keyboard) EXPECT_EQ(drawn("? " + row), nullptr) << row;
    }
    EXPECT_EQ(drawn("Fly around"), nullptr) << "no controller outside kiosk mode";
  }
}

// In kiosk mode with a controller, each control shows its controller button:
// the playback buttons' over their top-left corners, the view button at the
// capture button, A and the right stick's press beside the interface
// buttons, the shoulder buttons over the tab strip's ends (green at the
// selected end) and the help's rows their pictures in the rows' squares.
// Without the controller, or outside kiosk mode, none shows.
TEST_F(RunPhotoModeGroupTest, AControllerInKioskModeShowsEachControlsButton) {
  using controller_pictures::ControllerPicture;
  using P = ControllerPicture;
  orsane_core::toggles::kControllerNavigation.set(true);
  const auto find = [&](P picture) -> std::vector<Rect> {
    std::vector<Rect> found;
    for (const DrawnPicture& drawn : group_->controller_pictures()) {
      if (drawn.picture == picture) found.push_back(drawn.rect);
    }
    return found;
  };
  const auto expect_at = [&](P picture, ImVec2 min, float side, const char* what) {
    const std::vector<Rect> found = find(picture);
    ASSERT_EQ(found.size(), 1U) << what;
    EXPECT_NEAR(found[0].min.x, min.x, 0.5F) << what;
    EXPECT_NEAR(found[0].min.y, min.y, 0.5F) << what;
    EXPECT_NEAR(found[0].width(), side, 0.5F) << what;
  };
  const struct {
    const char* name;
    bool kiosk;
    bool controller;
    bool shown;
  } cases[] = {{"kiosk with a controller", true, true, true},
               {"kiosk without a controller", true, false, false},
               {"a controller outside kiosk mode", false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orsane_core::toggles::kKioskMode.set(c.kiosk);
    // The pointer's use hands the interface back to it; a press of a
    // controller button gives it to the controller.
    (void)harness_.frame(*groups_, {testing::motion_event(ImVec2(640.0F + static_cast<float>(&c - cases), 5.0F))});
    if (c.controller) {
      tavik_input::InputState pad;
      pad.gamepad_buttons[6] = true;  // a button no screen uses
      (void)harness_.frame(*groups_, {}, &pad);
    }
    // The screen shows anew, so the kiosk flag is read again.
    harness_.flow().app_state.set(UiScreen::of(ScreenKind::StartScreen));
    frame();
    harness_.flow().app_state.set(UiScreen::of(ScreenKind::RunPhotoMode));
    frame();
    group_->values().playing = false;  // the free camera's rows
    frame();
    frame();
    if (!c.shown) {
      EXPECT_TRUE(group_->controller_pictures().empty());
      continue;
    }
    const auto corner = [](const Rect& r, float by) { return ImVec2(r.min.x - by, r.min.y - by); };
    expect_at(P::ButtonX, corner(group_->rewind_button(), 8.0F), 25.0F, "rewind");
    expect_at(P::ButtonB, corner(group_->fast_forward_button(), 8.0F), 25.0F, "fast forward");
    ASSERT_EQ(find(P::ButtonY).size(), 2U) << "play and the help's first row";
    expect_at(P::View, corner(group_->capture_button(), 1.5F), 20.0F, "capture");
    ASSERT_EQ(group_->interface_buttons().size(), 2U);
    for (const auto& [picture, button] : {std::pair{P::ButtonA, group_->interface_buttons()[0]},
                                          std::pair{P::ThumbstickPressRight, group_->interface_buttons()[1]}}) {
      const std::vector<Rect> found = find(picture);
      ASSERT_EQ(found.size(), 1U) << picture_name(picture);
      EXPECT_LT(found[0].max.x, button.min.x) << "beside the button";
      EXPECT_NEAR((found[0].min.y + found[0].max.y) / 2, (button.min.y + button.max.y) / 2, 0.5F);
      EXPECT_NEAR(found[0].width(), 20.0F, 0.5F);
    }
    // The shoulder marks: 40 wide, a tenth of a tab in from the strip's ends, 7 below the tabs' top.
    const std::vector<Rect>& tabs = group_->panel_tabs();
    ASSERT_EQ(tabs.size(), 3U);
    const float tab = tabs[0].width();
    expect_at(P::BumperLeftGreen, ImVec2(tabs[0].min.x + tab / 10, tabs[0].min.y + 7.0F - 22.564F), 40.0F,
              "left shoulder");
    expect_at(P::BumperRightWhite, ImVec2(tabs[2].max.x - tab / 10 - 40.0F, tabs[0].min.y + 7.0F - 22.564F), 40.0F,
              "right shoulder");
    EXPECT_TRUE(find(P::BumperLeftWhite).empty());
    // The help's rows, top to bottom, right of the help's left edge.
    const std::vector<P> rows{P::ButtonY,      P::ThumbstickRight, P::ThumbstickLeft,
                              P::TriggerRight, P::TriggerLeft,     P::Dpad};
    const std::vector<float> sizes{22.0F, 22.0F, 22.0F, 18.0F, 18.0F, 22.0F};  // 1.1 and 0.9 of the 20-point rows
    const Rect help = group_->camera_help();
    // A picture larger than its row stands out by half the difference.
    float last = help.min.y - 1.5F;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::vector<Rect> found = find(rows[i]);
      std::erase_if(found, [&](const Rect& r) { return r.min.x < help.min.x || r.min.y > help.max.y; });
      ASSERT_EQ(found.size(), 1U) << picture_name(rows[i]);
      EXPECT_NEAR(found[0].width(), sizes[i], 0.5F) << picture_name(rows[i]);
      EXPECT_GT(found[0].min.y, last) << picture_name(rows[i]) << " out of order";
      last = found[0].min.y;
    }
    // The last tab selected: the right shoulder is the green one.
    group_->values().panel.selected_tab = 2;
    frame();
    EXPECT_EQ(find(P::BumperLeftWhite).size(), 1U);
    EXPECT_EQ(find(P::BumperRightGreen).size(), 1U);
    // While the spline plays only the help's one row keeps its picture.
    group_->values().playing = true;
    frame();
    frame();
    EXPECT_EQ(find(P::Dpad).size(), 0U);
    EXPECT_EQ(find(P::ButtonY).size(), 2U) << "play and Fly around";
  }
  orsane_core::toggles::kControllerNavigation.set(false);
}

}  // namespace
}  // namespace orsane_ui::run_photomode_group
