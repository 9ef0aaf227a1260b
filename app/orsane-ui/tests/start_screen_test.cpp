// The start screen driven as a user drives it: pointer clicks, keys and the
// sign-in that a gated button waits for, on a headless interface.
#include "orsane_ui/start_screen.hpp"

#include <gtest/gtest.h>

#include <orsane_score_submission/hall_of_fame.hpp>
#include <orsane_score_submission/testing/fake_service.hpp>

#include "orsane_core/toggles.hpp"
#include "orsane_ui/hall_of_fame.hpp"
#include "orsane_ui/program_screens.hpp"
#include "screen_input.hpp"

namespace orsane_ui {
namespace {

using orsane_app::AppEventKind;
using orsane_app::ScreenKind;
using orsane_app::UiScreen;

ImVec2 start_screen_centre(const Rect& rect) {
  return ImVec2((rect.min.x + rect.max.x) * 0.5F, (rect.min.y + rect.max.y) * 0.5F);
}

class StartScreenTest : public ::testing::Test {
 protected:
  // The hall of fame beside the column asks a port where nothing listens.
  void SetUp() override {
    orsane_score_submission::hall_of_fame::api_url.set("http://127.0.0.1:" +
                                                       std::to_string(orsane_score_submission::testing::closed_port()));
  }
  void TearDown() override {
    orsane_core::toggles::kCompactInterface.set(false);
    hall_of_fame::HallOfFame::instance().wait_for_workers();
    orsane_score_submission::hall_of_fame::api_url.set(api_url_);
  }

  // The screen with the `restricted` menu, shown once so its layout is known.
  void show(bool restricted) { show(harness_, restricted); }
  void show(testing::ScreenHarness& harness, bool restricted) {
    std::vector<std::unique_ptr<UiGroup>> list;
    auto group = std::make_unique<StartScreenGroup>(restricted);
    group_ = group.get();
    list.push_back(std::move(group));
    groups_ = std::make_unique<UiGroups>(std::move(list));
    harness.flow().app_state.set(UiScreen::of(ScreenKind::StartScreen));
    (void)harness.frame(*groups_);
  }

  // The control the focus shows on: its slot, or kSettings for the settings
  // square; -1 with no focus shown.
  static constexpr int kSettings = 5;
  int focused_control() const {
    const ImGuiContext& g = *GImGui;
    if (g.NavId == 0 || g.NavWindow == nullptr || g.NavDisableHighlight) return -1;
    const ImRect r = ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[g.NavLayer]);
    const ImVec2 centre = r.GetCenter();
    const StartScreenLayout& layout = group_->layout();
    for (int slot = 0; slot < 5; ++slot) {
      if (layout.slots[static_cast<std::size_t>(slot)].contains(centre)) return slot;
    }
    return layout.settings.contains(centre) ? kSettings : -1;
  }

  // Moves the pointer onto slot `slot`, presses and releases it.
  std::vector<AppEventKind> click(const Rect& rect) {
    const ImVec2 at = start_screen_centre(rect);
    (void)harness_.frame(*groups_, {testing::motion_event(at)});
    (void)harness_.frame(*groups_, {testing::button_event(at, true)});
    (void)harness_.frame(*groups_, {testing::button_event(at, false)});
    return harness_.posted();
  }

  testing::ScreenHarness harness_;
  std::unique_ptr<UiGroups> groups_;
  StartScreenGroup* group_ = nullptr;
  std::string api_url_ = orsane_score_submission::hall_of_fame::api_url.get();
};

TEST_F(StartScreenTest, TheColumnAndTheHallOfFameHaveTheirMeasuresInEachMode) {
  const struct {
    bool handheld;
    float width, height, gap, hall_gap;
  } modes[] = {{false, 225, 50, 20, 30}, {true, 170, 32, 14, 16}};
  for (const auto& mode : modes) {
    orsane_core::toggles::kCompactInterface.set(mode.handheld);
    show(true);
    (void)harness_.frame(*groups_);
    const StartScreenLayout& layout = group_->layout();
    for (std::size_t slot = 0; slot < 5; ++slot) {
      EXPECT_FLOAT_EQ(layout.slots[slot].width(), mode.width) << slot;
      EXPECT_FLOAT_EQ(layout.slots[slot].height(), mode.height) << slot;
      if (slot > 0) {
        EXPECT_FLOAT_EQ(layout.slots[slot].min.y - layout.slots[slot - 1].max.y, mode.gap) << slot;
      }
    }
    EXPECT_FLOAT_EQ(layout.hall_of_fame.min.x - layout.slots[0].max.x, mode.hall_gap);
    EXPECT_FLOAT_EQ(layout.hall_of_fame.min.y, layout.slots[0].min.y);
    EXPECT_FLOAT_EQ(layout.hall_of_fame.max.y, layout.slots[4].max.y);
    EXPECT_GT(layout.hall_of_fame.width(), 0.0F);
    // Under the product header: the logo on the column's left edge, the column below its row.
    const Margin margin = screen_margin();
    EXPECT_FLOAT_EQ(layout.header.logo.min.x, layout.card.min.x + margin.left);
    EXPECT_FLOAT_EQ(layout.slots[0].min.x, layout.header.logo.min.x);
    EXPECT_GT(layout.header.title.min.x, layout.header.logo.max.x);
    EXPECT_GE(layout.slots[0].min.y, layout.header.logo.max.y + 10.0F);
    EXPECT_LE(layout.slots[4].max.y, layout.card.max.y - margin.bottom);
    if (!mode.handheld) {
      EXPECT_FLOAT_EQ(layout.card.width(), 850.0F);
      EXPECT_FLOAT_EQ(layout.card.height(), 600.0F);
    } else {
      EXPECT_FLOAT_EQ(layout.card.width(), 0.8F * 1280.0F);
    }
  }
}

TEST_F(StartScreenTest, EachButtonPostsItsEventAndARestrictedMenuOffersOnlyRunAndExit) {
  const struct {
    std::size_t slot;
    std::vector<AppEventKind> restricted, open;
  } rows[] = {
      {0, {AppEventKind::StartBenchmark}, {AppEventKind::StartBenchmark}},
      {1, {}, {AppEventKind::ShowBenchmarkOptions}},
      {2, {}, {AppEventKind::ShowAbout}},
      {3, {}, {AppEventKind::ShowBenchmarkHistory}},
      {4, {AppEventKind::Quit}, {AppEventKind::Quit}},
  };
  for (const bool restricted : {true, false}) {
    show(restricted);
    for (const auto& row : rows) {
      EXPECT_EQ(click(group_->layout().slots[row.slot]), restricted ? row.restricted : row.open)
          << "slot " << row.slot << (restricted ? " restricted" : " open");
    }
    EXPECT_EQ(click(group_->layout().settings),
              restricted ? std::vector<AppEventKind>{} : std::vector{AppEventKind::ShowClientSettings});
  }
}

TEST_F(StartScreenTest, TabAndReturnTappedWithinAFrameStartTheBenchmark) {
  show(true);
  (void)harness_.frame(*groups_, testing::tap(SDL_SCANCODE_TAB));
  EXPECT_EQ(GImGui->NavId, tavik_interface::testing::HeadlessUi::item_id("start_screen", "RUN BENCHMARK"));
  EXPECT_TRUE(harness_.posted().empty());
  (void)harness_.frame(*groups_);
  (void)harness_.frame(*groups_, testing::tap(SDL_SCANCODE_RETURN));
  (void)harness_.frame(*groups_);
  EXPECT_EQ(harness_.posted(), std::vector{AppEventKind::StartBenchmark});
}

// A key as a user types it within one frame: a tap, or Shift+Tab as a tool
// types it (Shift pressed, the Tab pressed, Shift let go, then the Tab), each
// key event carrying the modifiers held at that moment.
struct TypedKey {
  SDL_Scancode key;
  bool shift = false;
};
constexpr TypedKey kTab{SDL_SCANCODE_TAB};
constexpr TypedKey kShiftTab{SDL_SCANCODE_TAB, true};
constexpr TypedKey kReturn{SDL_SCANCODE_RETURN};
constexpr TypedKey kSpace{SDL_SCANCODE_SPACE};

std::vector<SDL_Event> typed(std::initializer_list<TypedKey> keys) {
  std::vector<SDL_Event> events;
  for (const TypedKey& typed : keys) {
    if (!typed.shift) {
      for (const SDL_Event& event : testing::tap(typed.key)) events.push_back(event);
      continue;
    }
    std::vector<SDL_Event> shifted{testing::key_event(SDL_SCANCODE_LSHIFT, true), testing::key_event(typed.key, true),
                                   testing::key_event(SDL_SCANCODE_LSHIFT, false),
                                   testing::key_event(typed.key, false)};
    shifted[0].key.keysym.mod = KMOD_LSHIFT;
    shifted[1].key.keysym.mod = KMOD_LSHIFT;
    events.insert(events.end(), shifted.begin(), shifted.end());
  }
  return events;
}

TEST_F(StartScreenTest, TabAndShiftTabStepThroughEveryEnabledControlAndWrapAtBothEnds) {
  // Each step is one key, then the one frame in which the focus it moved shows.
  const struct {
    bool restricted;
    std::vector<std::pair<TypedKey, int>> steps;  // (the key, the focused control after it)
  } cases[] = {
      {false,
       {{kTab, 0},
        {kTab, 1},
        {kTab, 2},
        {kTab, 3},
        {kTab, 4},
        {kTab, kSettings},
        {kTab, 0},
        {kShiftTab, kSettings},
        {kShiftTab, 4},
        {kShiftTab, 3},
        {kTab, 4}}},
      // The restricted menu's disabled buttons and settings square, and the
      // hall of fame's pointer-only areas between, are no stops.
      {true, {{kTab, 0}, {kTab, 4}, {kTab, 0}, {kShiftTab, 4}, {kShiftTab, 0}}},
  };
  for (const auto& c : cases) {
    testing::ScreenHarness harness;
    show(harness, c.restricted);
    // The hall of fame beside the column has given up on its service and shows its placeholder.
    hall_of_fame::HallOfFame::instance().wait_for_workers();
    (void)harness.frame(*groups_);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto [key, expected] = c.steps[i];
      (void)harness.frame(*groups_, typed({key}));
      (void)harness.frame(*groups_);
      EXPECT_EQ(focused_control(), expected) << (c.restricted ? "restricted" : "open") << ", step " << i;
    }
    EXPECT_TRUE(harness.posted().empty()) << "moving the focus presses nothing";
  }
}

// A slow frame gathers several keys: each Tab reaches the control after the
// one the Tab before it reached, whatever lies between, and the press after
// them presses the last.
TEST_F(StartScreenTest, KeysTypedWithinOneFramePressTheControlTheirTabsReach) {
  const struct {
    bool restricted;
    std::initializer_list<TypedKey> keys;
    std::vector<AppEventKind> posted;
  } rows[] = {
      {false, {kTab, kTab, kReturn}, {AppEventKind::ShowBenchmarkOptions}},
      {true, {kTab, kTab, kReturn}, {AppEventKind::Quit}},
      // Past the settings square round to PHOTO MODE.
      {false, {kTab, kTab, kTab, kTab, kTab, kTab, kTab, kTab, kSpace}, {AppEventKind::ShowBenchmarkOptions}},
      // Back from RUN BENCHMARK round to EXIT.
      {true, {kTab, kShiftTab, kReturn}, {AppEventKind::Quit}},
      {false, {kTab, kShiftTab, kShiftTab, kSpace}, {AppEventKind::Quit}},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    testing::ScreenHarness harness;
    show(harness, rows[i].restricted);
    hall_of_fame::HallOfFame::instance().wait_for_workers();
    (void)harness.frame(*groups_);
    (void)harness.frame(*groups_, typed(rows[i].keys));
    for (int frame = 0; frame < 24; ++frame) (void)harness.frame(*groups_);
    EXPECT_EQ(harness.posted(), rows[i].posted) << "row " << i;
  }
}

TEST_F(StartScreenTest, ArrowsMoveDownTheEnabledButtonsToExit) {
  show(true);
  (void)harness_.frame(*groups_, testing::tap(SDL_SCANCODE_TAB));
  (void)harness_.frame(*groups_);
  // The three restricted buttons are skipped: one step down reaches EXIT.
  (void)harness_.frame(*groups_, testing::tap(SDL_SCANCODE_DOWN));
  (void)harness_.frame(*groups_);
  (void)harness_.frame(*groups_, testing::tap(SDL_SCANCODE_SPACE));
  (void)harness_.frame(*groups_);
  EXPECT_EQ(harness_.posted(), std::vector{AppEventKind::Quit});
}

TEST_F(StartScreenTest, AGatedButtonWaitsForTheSignInAndFiresOnTheFirstSignedInFrame) {
  int sign_ins = 0;
  harness_.app.needs_sign_in = true;
  harness_.app.start_sign_in = [&] { ++sign_ins; };
  show(false);
  EXPECT_TRUE(click(group_->layout().slots[1]).empty());
  EXPECT_TRUE(click(group_->layout().slots[3]).empty());
  EXPECT_EQ(sign_ins, 2);
  // Only the later command is held.
  ASSERT_TRUE(group_->pending_command().has_value());
  EXPECT_EQ(group_->pending_command()->kind, AppEventKind::ShowBenchmarkHistory);
  (void)harness_.frame(*groups_);
  EXPECT_TRUE(harness_.posted().empty());
  harness_.app.needs_sign_in = false;
  (void)harness_.frame(*groups_);
  EXPECT_EQ(harness_.posted(), std::vector{AppEventKind::ShowBenchmarkHistory});
  (void)harness_.frame(*groups_);
  EXPECT_TRUE(harness_.posted().empty());
}

TEST_F(StartScreenTest, ARefusedRunIsToldOnTheCardUntilTheNextStart) {
  show(true);
  EXPECT_FALSE(group_->layout().notice.has_value());
  harness_.flow().start_refusal = "No renderer for this benchmark";
  (void)harness_.frame(*groups_);
  ASSERT_TRUE(group_->layout().notice.has_value());
  EXPECT_GE(group_->layout().notice->min.y, group_->layout().slots[4].max.y);
  EXPECT_EQ(click(group_->layout().slots[0]), std::vector{AppEventKind::StartBenchmark});
  (void)harness_.frame(*groups_);
  EXPECT_FALSE(group_->layout().notice.has_value());
}

TEST(ProgramScreensTest, TheProgramsScreensOpenOnTheStartScreenWhoseKeysReachTheFlow) {
  testing::ScreenHarness harness;
  auto screens = program_screens(true);
  harness.flow().app_state.set(UiScreen::of(ScreenKind::StartScreen));
  (void)harness.frame(*screens);
  (void)harness.frame(*screens, testing::tap(SDL_SCANCODE_TAB));
  (void)harness.frame(*screens, testing::tap(SDL_SCANCODE_DOWN));
  (void)harness.frame(*screens, testing::tap(SDL_SCANCODE_RETURN));
  (void)harness.frame(*screens);
  EXPECT_EQ(harness.posted(), std::vector{AppEventKind::Quit});
}

TEST(PhotoModeStartFlag, HoldsOnlyInTheKioskWhilePhotoModeRunsWithItsFirstFlagSet) {
  using orsane_app::ScreenKind;
  const std::array<std::uint8_t, 2> set{1, 0};
  const std::array<std::uint8_t, 2> clear{0, 1};
  const struct {
    bool kiosk;
    ScreenKind screen;
    std::span<const std::uint8_t> flags;
    bool expected;
  } cases[] = {
      {true, ScreenKind::RunPhotoMode, set, true},    {false, ScreenKind::RunPhotoMode, set, false},
      {true, ScreenKind::RunBenchmark, set, false},   {true, ScreenKind::StartScreen, set, false},
      {true, ScreenKind::RunPhotoMode, clear, false}, {true, ScreenKind::RunPhotoMode, {}, false},
  };
  for (const auto& c : cases) {
    orsane_core::toggles::kKioskMode.set(c.kiosk);
    EXPECT_EQ(photo_mode_start_flag(c.screen, c.flags), c.expected)
        << c.kiosk << " " << orsane_app::display_text(c.screen) << " " << c.flags.size();
  }
  orsane_core::toggles::kKioskMode.set(false);
}

}  // namespace
}  // namespace orsane_ui
