// The upscaling demo's controls on hand-made runs: the back-to-back run line
// by run index, the upscaler tag, and the group on a headless interface as
// the program walks it (the two buttons pressed with the pointer, where the
// areas sit, what a finished run and the image-quality kind show).
#include "orsane_ui/kvf_demo.hpp"

#include <gtest/gtest.h>

#include "orsane_app/frame_composition.hpp"
#include "orsane_core/run_settings.hpp"
#include "orsane_ui/program_screens.hpp"
#include "screen_input.hpp"

namespace orsane_ui {
namespace {

using namespace std::chrono_literals;
using orsane_app::AppEventKind;
using orsane_app::RunView;
using orsane_app::ScreenKind;
using orsane_core::UpscalerKind;

// RunView stores the kind as a plain byte, so the tests name the four demo kinds here; kinds
// outside the demo appear as bare numbers further down.
constexpr std::uint8_t kToggleKind = 7;
constexpr std::uint8_t kBackToBackKind = 8;
constexpr std::uint8_t kPowerKind = 9;
constexpr std::uint8_t kImageQualityKind = 10;

// RunView and the posted events carry the upscaler as a byte instead of the enum.
constexpr std::uint8_t byte(UpscalerKind kind) { return static_cast<std::uint8_t>(kind); }

// Baseline that the tests then change. The sequence time is set because the run line stays away
// without one, and the phase keeps its default, which the screen tests rely on to count as
// running. Configured and active upscaler start out equal.
RunView demo_run(std::uint8_t kind, std::optional<std::uint32_t> loop) {
  RunView run;
  run.kind = kind;
  run.loop = loop;
  run.last_sequence_time = 500ms;
  run.upscaler_kind = byte(UpscalerKind::Fsr1);
  run.upscaler_quality = 2;
  run.active_upscaler = byte(UpscalerKind::Fsr1);
  return run;
}

TEST(KvfDemoIndicator, TheLineNamesTheRunByItsIndexOnlyWhileASequenceRuns) {
  const struct {
    const char* name;
    std::uint8_t kind;
    std::uint8_t phase;
    // False clears the last sequence time, the state before a first frame time exists.
    bool recorded;
    std::optional<std::uint32_t> loop;
    // Empty means no line at all. Run 1 names the upscaler and later runs read "Native"; the total
    // is fixed at 2, so index 3 prints "Run 3/2".
    std::optional<std::string> text;
  } cases[] = {
      {"run 1 is upscaled", kBackToBackKind, RunView::kRunning, true, 1, "Run 1/2: FSR 1 Upscale"},
      {"run 2 is native", kBackToBackKind, RunView::kRunning, true, 2, "Run 2/2: Native"},
      {"the power form alike", kPowerKind, RunView::kRunning, true, 1, "Run 1/2: FSR 1 Upscale"},
      {"a later run prints its own index", kPowerKind, RunView::kRunning, true, 3, "Run 3/2: Native"},
      {"a single run", kBackToBackKind, RunView::kRunning, true, std::nullopt, std::nullopt},
      {"before the first frame time", kBackToBackKind, RunView::kRunning, false, 1, std::nullopt},
      {"a finished run", kBackToBackKind, RunView::kFinished, true, 2, std::nullopt},
      {"a stopped run", kBackToBackKind, RunView::kStopped, true, 1, std::nullopt},
      {"the toggle kind", kToggleKind, RunView::kRunning, true, 1, std::nullopt},
      {"the image-quality kind", kImageQualityKind, RunView::kRunning, true, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    RunView run = demo_run(c.kind, c.loop);
    run.phase = c.phase;
    if (!c.recorded) run.last_sequence_time.reset();
    EXPECT_EQ(kvf_demo::run_indicator_text(run), c.text) << c.name;
  }
}

// The first argument is the active upscaler, the second the configured one. An active one wins and
// reads ON; both an empty value and kNoUpscaler count as off, and then the configured name is
// shown, as no active one is left to name.
TEST(KvfDemoButtons, TheTagNamesTheActiveUpscalerOrTheConfiguredOneSwitchedOff) {
  EXPECT_EQ(kvf_demo::upscaler_tag_text(byte(UpscalerKind::Fsr1), byte(UpscalerKind::Fsr1)), "FSR 1 ON");
  EXPECT_EQ(kvf_demo::upscaler_tag_text(byte(UpscalerKind::Fsr4), byte(UpscalerKind::Fsr1)), "FSR 4 ON");
  EXPECT_EQ(kvf_demo::upscaler_tag_text(std::nullopt, byte(UpscalerKind::Fsr1)), "FSR 1 OFF");
  EXPECT_EQ(kvf_demo::upscaler_tag_text(RunView::kNoUpscaler, byte(UpscalerKind::Fsr4)), "FSR 4 OFF");
}

// Draws one demo group through UiGroups in a headless harness. Tests change harness_.app and the
// flow's screen, run frames, then look at the ImGui windows, the group's own state and the event
// queue.
class KvfDemoScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    auto group = std::make_unique<kvf_demo::RunKvfDemoGroup>();
    // Taken before ownership moves into the list; groups_ keeps the group alive for as long as the
    // tests use this pointer.
    group_ = group.get();
    std::vector<std::unique_ptr<UiGroup>> list;
    list.push_back(std::move(group));
    groups_ = std::make_unique<UiGroups>(std::move(list));
    harness_.app.run = demo_run(kToggleKind, std::nullopt);
    harness_.flow().app_state.set(orsane_app::UiScreen::of(ScreenKind::RunBenchmark));
  }
  // The pause button writes this process-wide toggle, so a test that pressed it would otherwise
  // leave the animations paused for the next.
  void TearDown() override { orsane_app::kCameraSequenceOff.set(false); }

  // A few frames, so the auto-sized areas know their size; the last frame's text.
  std::string settle(const std::vector<SDL_Event>& events = {}) {
    (void)harness_.frame(*groups_);
    (void)harness_.frame(*groups_);
    // The events go into the third frame, once the layout has settled, so they meet the areas at
    // their final place.
    return harness_.frame(*groups_, events);
  }

  // A pointer press and release over `rect`, one frame each.
  void click(const Rect& rect) {
    // The centre is computed before any frame runs, because `rect` refers into the group's stored
    // buttons and drawing may replace them. The pointer moves first so that the button is hovered
    // when the press arrives; an ImGui button normally fires on release, hence the third frame.
    const ImVec2 at((rect.min.x + rect.max.x) * 0.5F, (rect.min.y + rect.max.y) * 0.5F);
    (void)harness_.frame(*groups_, {testing::motion_event(at)});
    (void)harness_.frame(*groups_, {testing::button_event(at, true)});
    (void)harness_.frame(*groups_, {testing::button_event(at, false)});
  }

  const kvf_demo::DemoButtons& buttons() const {
    // Throwing makes gtest report a failure with a reason, where dereferencing the empty optional
    // would be undefined. Callers get a reference into the group, so ask again after drawing.
    if (!group_->buttons()) throw std::runtime_error("no demo buttons drawn");
    return *group_->buttons();
  }

  // The events posted since the last call.
  std::vector<orsane_app::AppEvent> posted() {
    std::vector<orsane_app::AppEvent> events = std::move(harness_.flow().queue);
    // A moved-from container is valid but its contents are unspecified, so it is cleared
    // explicitly before further events arrive.
    harness_.flow().queue.clear();
    return events;
  }

  static ImGuiWindow* shown(const char* name) {
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    // ImGui keeps a window after it was last drawn, so finding it by name isn't enough; Active
    // tells whether the latest frame submitted it.
    return window != nullptr && window->Active ? window : nullptr;
  }

  // Declared before groups_, so it is destroyed after it and outlives the group that was drawn
  // with it.
  testing::ScreenHarness harness_;
  kvf_demo::RunKvfDemoGroup* group_ = nullptr;
  std::unique_ptr<UiGroups> groups_;
};

TEST_F(KvfDemoScreen, TheUpscalerButtonPressedTwiceAsksForTheConfiguredUpscalerAgain) {
  // The frame draws through another upscaler than the configured one.
  harness_.app.run->active_upscaler = byte(UpscalerKind::Fsr4);
  // FSR 4 is active while FSR 1 is configured. The two must differ, or the second press could not
  // show which of them it asks for.
  std::string text = settle();
  EXPECT_NE(text.find(std::string(kvf_demo::kUpscalerOnGlyph)), std::string::npos) << text;
  EXPECT_NE(text.find("FSR 4 ON"), std::string::npos) << text;
  EXPECT_EQ(testing::painted(buttons().upscaler.rect).fill, IM_COL32(253, 102, 58, 255));
  // Drawing alone must post nothing, so the single event seen after the click belongs to the
  // press.
  EXPECT_TRUE(posted().empty());

  click(buttons().upscaler.rect);
  // The press changes the group's own state at once, but for the upscaler itself it just posts a
  // request; the run view keeps its value until the program acts on it.
  EXPECT_TRUE(group_->fallback_active());
  std::vector<orsane_app::AppEvent> events = posted();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].kind, AppEventKind::SetUpscaler);
  EXPECT_EQ(events[0].byte, RunView::kNoUpscaler);
  // The tag follows the frame's upscaler, not the press.
  text = harness_.frame(*groups_);
  EXPECT_NE(text.find(std::string(kvf_demo::kFallbackGlyph)), std::string::npos) << text;
  EXPECT_NE(text.find("FSR 4 ON"), std::string::npos) << text;
  // No program handles the queue in this test, so the test plays its part and clears the active
  // upscaler. Only then do the tag and the fill colour change.
  harness_.app.run->active_upscaler.reset();
  text = harness_.frame(*groups_);
  EXPECT_NE(text.find("FSR 1 OFF"), std::string::npos) << text;
  EXPECT_EQ(testing::painted(buttons().upscaler.rect).fill, IM_COL32(62, 112, 60, 255));

  click(buttons().upscaler.rect);
  EXPECT_FALSE(group_->fallback_active());
  events = posted();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].kind, AppEventKind::SetUpscaler);
  EXPECT_EQ(events[0].byte, byte(UpscalerKind::Fsr1)) << "the configured upscaler, not the one active before";
  // The quality comes from the configured run, where demo_run() sets 2.
  EXPECT_EQ(events[0].quality, 2U);
}

TEST_F(KvfDemoScreen, ThePauseButtonFlipsTheAnimationPauseAndAReturnStartsAfresh) {
  (void)settle();
  click(buttons().pause.rect);
  // Unlike the upscaler, pausing writes the toggle directly, which is why no event is expected.
  EXPECT_TRUE(orsane_app::kCameraSequenceOff.get());
  EXPECT_TRUE(posted().empty());
  std::string text = harness_.frame(*groups_);
  EXPECT_NE(text.find(std::string(kvf_demo::kPlayGlyph)), std::string::npos) << text;
  click(buttons().upscaler.rect);
  // Both controls must be away from their starting state here, or the checks after the return
  // would prove nothing.
  ASSERT_TRUE(group_->fallback_active());

  // Another screen, then the next demo run: the upscaler on, animations running.
  harness_.flow().app_state.set(orsane_app::UiScreen::of(ScreenKind::StartScreen));
  (void)harness_.frame(*groups_);
  EXPECT_TRUE(orsane_app::kCameraSequenceOff.get()) << "nothing changes while hidden";
  harness_.flow().app_state.set(orsane_app::UiScreen::of(ScreenKind::RunBenchmark));
  text = settle();
  // Both values go back when the demo screen is shown again, not when it is left: the pause was
  // still set while the start screen was up.
  EXPECT_FALSE(group_->fallback_active());
  EXPECT_FALSE(orsane_app::kCameraSequenceOff.get());
  EXPECT_NE(text.find(std::string(kvf_demo::kPauseGlyph)), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(kvf_demo::kUpscalerOnGlyph)), std::string::npos) << text;
}

TEST_F(KvfDemoScreen, TheAreasAnchorToTheSceneViewOrTheBoundingBoxOfFourViews) {
  const struct {
    const char* name;
    // Each view is a pair of corners, minimum then maximum. The four views together span (20, 30)
    // to (1260, 700), the box expected for them.
    std::vector<std::array<ImVec2, 2>> views;
    Rect box;
  } cases[] = {
      {"one view", {{ImVec2(100, 40), ImVec2(900, 600)}}, Rect{ImVec2(100, 40), ImVec2(900, 600)}},
      {"four views",
       {{ImVec2(20, 30), ImVec2(640, 375)},
        {ImVec2(640, 30), ImVec2(1260, 375)},
        {ImVec2(20, 375), ImVec2(640, 700)},
        {ImVec2(640, 375), ImVec2(1260, 700)}},
       Rect{ImVec2(20, 30), ImVec2(1260, 700)}},
  };
  for (const auto& c : cases) {
    harness_.app.scene_views = c.views;
    // Goes back to the toggle kind for each row, since the row before ended on a back-to-back run,
    // which shows the line and no buttons.
    harness_.app.run = demo_run(kToggleKind, std::nullopt);
    (void)settle();
    const ImGuiWindow* area = shown(kvf_demo::kFallbackArea);
    ASSERT_NE(area, nullptr) << c.name;
    EXPECT_EQ(shown(kvf_demo::kRunIndicatorArea), nullptr) << c.name;
    // The buttons sit 12 pixels in from the bottom left corner. For the single view the left edge
    // is at 112 and the bottom edge at 588; the tolerance of one pixel allows for rounding.
    EXPECT_NEAR(area->Pos.x, c.box.min.x + 12.0F, 1.0F) << c.name;
    EXPECT_NEAR(area->Pos.y + area->Size.y, c.box.max.y - 12.0F, 1.0F) << c.name;

    // Changing the run alone must swap the two areas; groups and screen stay the same.
    harness_.app.run = demo_run(kBackToBackKind, 1);
    const std::string text = settle();
    EXPECT_NE(text.find("Run 1/2: FSR 1 Upscale"), std::string::npos) << c.name << ": " << text;
    const ImGuiWindow* line = shown(kvf_demo::kRunIndicatorArea);
    ASSERT_NE(line, nullptr) << c.name;
    EXPECT_EQ(shown(kvf_demo::kFallbackArea), nullptr) << c.name;
    // Centred on the box and not on the first view: 500 for the single view, 640 for the four. The
    // top edge lies 12 below the box, at 52 and 42.
    EXPECT_NEAR(line->Pos.x + line->Size.x * 0.5F, (c.box.min.x + c.box.max.x) * 0.5F, 1.0F) << c.name;
    EXPECT_NEAR(line->Pos.y, c.box.min.y + 12.0F, 1.0F) << c.name;
  }
}

TEST_F(KvfDemoScreen, AFinishedRunTheImageQualityKindAndOtherKindsShowNothing) {
  const struct {
    const char* name;
    std::uint8_t kind;
    std::uint8_t phase;
    // Visibility and drawing are separate: the group stays visible for a demo kind that is
    // finished or measures image quality, yet draws neither area. For other kinds it isn't visible
    // in the first place.
    bool visible;
  } cases[] = {
      {"the toggle kind finished", kToggleKind, RunView::kFinished, true},
      {"run 2 finished", kBackToBackKind, RunView::kFinished, true},
      {"the image-quality kind", kImageQualityKind, RunView::kRunning, true},
      {"the plain upscaling kind", 6, RunView::kRunning, false},
      {"a raster kind", 0, RunView::kRunning, false},
  };
  for (const auto& c : cases) {
    // The loop index is set for every row, so a missing index can't be the reason why the run line
    // stays away.
    harness_.app.run = demo_run(c.kind, 2);
    harness_.app.run->phase = c.phase;
    (void)settle();
    EXPECT_EQ(group_->is_visible(harness_.app), c.visible) << c.name;
    EXPECT_EQ(shown(kvf_demo::kFallbackArea), nullptr) << c.name;
    EXPECT_EQ(shown(kvf_demo::kRunIndicatorArea), nullptr) << c.name;
    // The stored buttons must be empty as well, so nothing can aim a click at controls that aren't
    // on screen.
    EXPECT_FALSE(group_->buttons().has_value()) << c.name;
  }
  harness_.app.run = demo_run(kToggleKind, std::nullopt);
  // The run is one that would show its controls, so the screen alone decides here. is_visible() is
  // asked directly and needs no new frame.
  harness_.flow().app_state.set(orsane_app::UiScreen::of(ScreenKind::Free));
  EXPECT_FALSE(group_->is_visible(harness_.app));
}

// The program's walk holds the group: a demo run shows its controls.
TEST(KvfDemoProgram, TheProgramsScreensShowTheDemoControls) {
  // Created before the screens and therefore destroyed after them.
  testing::ScreenHarness harness;
  const auto screens = program_screens(false);
  harness.flow().app_state.set(orsane_app::UiScreen::of(ScreenKind::RunBenchmark));
  harness.app.run = demo_run(kToggleKind, std::nullopt);
  // Three frames, as in the fixture's settle(), so that the auto-sized area has its size.
  for (int i = 0; i < 3; ++i) (void)harness.frame(*screens);
  const ImGuiWindow* area = ImGui::FindWindowByName(kvf_demo::kFallbackArea);
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(area->Active);
  // This test has no fixture and so no TearDown; it puts the shared toggle back itself.
  orsane_app::kCameraSequenceOff.set(false);
}

}  // namespace
}  // namespace orsane_ui
