// The controller as the screens hear it: the keys it stands for over time,
// the stick's thresholds, the Tab that gives an unfocused screen its first
// widget, trigger steps through tabs, stick scrolling, and each screen's
// focus coming back; and the gamepad working the start screen.
#include "orsane_ui/controller_navigation.hpp"

#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>

#include "orsane_core/toggles.hpp"
#include "orsane_ui/start_screen.hpp"
#include "screen_input.hpp"

namespace orsane_ui::controller_navigation {
namespace {

namespace ui = tavik_ui_platform;
using std::chrono::milliseconds;

// The key events of `events` as (scancode, down), modifiers left out.
std::vector<std::pair<int, bool>> keys(const std::vector<ui::UiInputEvent>& events) {
  // Events of other kinds are skipped and the order is kept, so the expected lists also state
  // which key event comes first.
  std::vector<std::pair<int, bool>> out;
  for (const ui::UiInputEvent& event : events) {
    if (const auto* key = std::get_if<ui::input::Key>(&event)) out.emplace_back(key->scancode, key->down);
  }
  return out;
}

// A default Gamepad counts as not connected, so tests that want input start from this one and set
// buttons or axes on it.
Gamepad pad() {
  Gamepad gamepad;
  gamepad.connected = true;
  return gamepad;
}

// The rows at 399 and 499 ms sit one millisecond before a repeat is due, and the rows at 400 and
// 500 ms exactly on it. At 650 ms the button is up and one release comes; at 700 ms nothing more
// does.
TEST(ControllerNavigationTest, AHeldDpadPressesAtOnceRepeatsAfter400MsThenEvery100MsAndReleasesOnce) {
  ControllerNavigation navigation;
  // With a focus already present, no Tab is added after the first arrow, so the lists hold the
  // arrow's own events alone.
  navigation.has_focus = true;
  // Time is handed in with each call, so the intervals are exact and the test never sleeps.
  const Clock::time_point start{};
  Gamepad down = pad();
  down.buttons[14] = true;
  const struct {
    int at_ms;
    bool held;
    std::vector<std::pair<int, bool>> expected;
  } steps[] = {
      {0, true, {{SDL_SCANCODE_DOWN, true}}},     {399, true, {}},
      {400, true, {{SDL_SCANCODE_DOWN, true}}},   {499, true, {}},
      {500, true, {{SDL_SCANCODE_DOWN, true}}},   {600, true, {{SDL_SCANCODE_DOWN, true}}},
      {650, false, {{SDL_SCANCODE_DOWN, false}}}, {700, false, {}},
  };
  for (const auto& step : steps) {
    // The event list is new for each step, whereas `navigation` lives through all of them and
    // carries the held key and its repeat time.
    std::vector<ui::UiInputEvent> events;
    remap_gamepad_to_keys(navigation, step.held ? down : pad(), events, true, start + milliseconds(step.at_ms));
    EXPECT_EQ(keys(events), step.expected) << step.at_ms << " ms";
  }
}

TEST(ControllerNavigationTest, SouthIsEnterWithoutRepeatAndNothingComesWithTheToggleOff) {
  ControllerNavigation navigation;
  navigation.has_focus = true;
  Gamepad a = pad();
  a.buttons[0] = true;
  // Here the list gathers the events of all calls. Holding for 1000 ms would have repeated a d-pad
  // arrow several times, but Enter must appear as one press and one release.
  std::vector<ui::UiInputEvent> events;
  for (int ms : {0, 500, 1000})
    remap_gamepad_to_keys(navigation, a, events, true, Clock::time_point{} + milliseconds(ms));
  remap_gamepad_to_keys(navigation, pad(), events, true, Clock::time_point{} + milliseconds(1100));
  EXPECT_EQ(keys(events),
            (std::vector<std::pair<int, bool>>{{SDL_SCANCODE_RETURN, true}, {SDL_SCANCODE_RETURN, false}}));

  // Switched off while held: the held key is released, then nothing.
  events.clear();
  remap_gamepad_to_keys(navigation, a, events, true, Clock::time_point{} + milliseconds(1200));
  // The remapping still has to be called once the toggle is off, since that call sends the
  // release. Without it the interface would go on seeing Enter held.
  remap_gamepad_to_keys(navigation, a, events, false, Clock::time_point{} + milliseconds(1300));
  remap_gamepad_to_keys(navigation, a, events, false, Clock::time_point{} + milliseconds(1400));
  EXPECT_EQ(keys(events),
            (std::vector<std::pair<int, bool>>{{SDL_SCANCODE_RETURN, true}, {SDL_SCANCODE_RETURN, false}}));
}

// The same 0.4 gives nothing from rest but keeps UP after 0.6, and 0.34 then lets it go. This gap
// between taking and releasing a direction stops a stick resting near one threshold from
// flickering. The steps share one `navigation`, so their order matters.
TEST(ControllerNavigationTest, TheStickNeedsHalfADeflectionAndHoldsUntilBelowAThirdAndAQuarter) {
  ControllerNavigation navigation;
  navigation.has_focus = true;
  const struct {
    float x, y;
    std::optional<int> key;
  } steps[] = {
      {0.0F, 0.4F, std::nullopt},       {0.0F, 0.6F, SDL_SCANCODE_UP},    {0.0F, 0.4F, SDL_SCANCODE_UP},
      {0.0F, 0.34F, std::nullopt},      {0.6F, -0.6F, SDL_SCANCODE_DOWN},  // a diagonal is up or down
      {-0.7F, 0.1F, SDL_SCANCODE_LEFT},
  };
  for (const auto& step : steps) {
    Gamepad gamepad = pad();
    gamepad.axes[0] = step.x;
    gamepad.axes[1] = step.y;
    std::vector<ui::UiInputEvent> events;
    // The time stays the same for all steps, so the chosen key follows from the deflection and the
    // previous key alone.
    remap_gamepad_to_keys(navigation, gamepad, events, true, Clock::time_point{});
    EXPECT_EQ(navigation.stick_key, step.key) << step.x << ", " << step.y;
  }
}

TEST(ControllerNavigationTest, WithNothingFocusedTheFirstArrowIsFollowedByATabInTheSameFrame) {
  ControllerNavigation navigation;
  // `has_focus` keeps its default here, unlike in the tests above. An arrow has no widget to move
  // from then, so a Tab is pressed and released at once to focus the first one.
  navigation.active = true;
  Gamepad down = pad();
  down.buttons[14] = true;
  std::vector<ui::UiInputEvent> events;
  remap_gamepad_to_keys(navigation, down, events, true, Clock::time_point{});
  EXPECT_EQ(keys(events), (std::vector<std::pair<int, bool>>{
                              {SDL_SCANCODE_DOWN, true}, {SDL_SCANCODE_TAB, true}, {SDL_SCANCODE_TAB, false}}));
  // Focused: the arrow alone.
  ControllerNavigation focused;
  focused.active = true;
  focused.has_focus = true;
  events.clear();
  remap_gamepad_to_keys(focused, down, events, true, Clock::time_point{});
  EXPECT_EQ(keys(events), (std::vector<std::pair<int, bool>>{{SDL_SCANCODE_DOWN, true}}));
}

// From 30 the right trigger wraps to 10. Easing to 0.4 and 0.3 gives no step, but the next pull to
// 0.6 does, to 20, so the trigger was ready again by then. The left one goes back to 10, both
// together cancel out, and after a release the left one wraps from 10 to 30.
TEST(ControllerNavigationTest, TriggersStepThroughTabsWrappingAndMustFallBackBeforeTheNextStep) {
  ControllerNavigation navigation;
  const std::array<int, 3> tabs{10, 20, 30};
  int selected = 30;
  const struct {
    float left, right;
    std::int64_t delta;
    int selected;
  } steps[] = {
      {0.0F, 0.6F, 1, 10}, {0.0F, 0.4F, 0, 10}, {0.0F, 0.3F, 0, 10}, {0.0F, 0.6F, 1, 20},  {0.6F, 0.0F, -1, 10},
      {0.0F, 0.0F, 0, 10}, {0.6F, 0.6F, 0, 10}, {0.0F, 0.0F, 0, 10}, {0.6F, 0.0F, -1, 30},
  };
  for (const auto& step : steps) {
    Gamepad gamepad = pad();
    gamepad.axes[6] = step.left;
    gamepad.axes[7] = step.right;
    // The delta has to be updated before switch_tab, which applies it to `selected`. The variable
    // keeps its value between steps, so each row starts from the tab the row before it reached.
    update_trigger_delta(navigation.tab_switching, gamepad, true);
    EXPECT_EQ(navigation.tab_switching.tab_delta, step.delta) << step.left << ", " << step.right;
    switch_tab(navigation, std::span<const int>(tabs), selected);
    EXPECT_EQ(selected, step.selected);
  }
  // 99 is not among the tabs, so there is no position to step from and the answer must be false.
  int missing = 99;
  EXPECT_FALSE(switch_tab(navigation, std::span<const int>(tabs), missing));
}

// Full deflection for 100 ms gives 1500 * 0.1 = 150 points. At 0.6 the result is 75, which fits a
// dead zone of 0.2 with the rest stretched to the full range: (0.6 - 0.2) / 0.8 = 0.5. The
// horizontal delta has the opposite sign to the stick, the vertical one the same sign.
TEST(ControllerNavigationTest, TheStickScrollsPastADeadZoneUpTo1500PointsASecond) {
  const struct {
    float x, y;
    std::chrono::nanoseconds elapsed;
    float dx, dy;
  } cases[] = {
      {0.2F, 0.2F, milliseconds(100), 0.0F, 0.0F},
      {0.6F, 0.6F, milliseconds(100), -75.0F, 75.0F},
      {-1.0F, -1.0F, milliseconds(100), 150.0F, -150.0F},
      {1.0F, 1.0F, milliseconds(0), 0.0F, 0.0F},
  };
  for (const auto& c : cases) {
    Gamepad gamepad = pad();
    gamepad.axes[0] = c.x;
    gamepad.axes[1] = c.y;
    const ImVec2 delta = stick_scroll_delta(gamepad, c.elapsed);
    EXPECT_NEAR(delta.x, c.dx, 1e-3) << c.x;
    EXPECT_NEAR(delta.y, c.dy, 1e-3) << c.y;
  }
  // `connected` is left unset, so even a fully deflected axis must not scroll.
  Gamepad gone;
  gone.axes[0] = 1.0F;
  EXPECT_EQ(stick_scroll_delta(gone, milliseconds(100)).x, 0.0F);
}

TEST(ControllerNavigationTest, TheFrameLoopsMarksBelongToItsContextAndNameNoWidgetZero) {
  tavik_interface::testing::HeadlessContext first;
  EXPECT_FALSE(is_active());
  EXPECT_FALSE(is_focus_target(0));
  set_active(true);
  set_focus_moved_to(42);
  EXPECT_TRUE(is_active());
  EXPECT_TRUE(is_focus_target(42));
  EXPECT_FALSE(is_focus_target(41));
  // Zero is Dear ImGui's id for no widget. It must not match as a target, or code asking about an
  // item without an id would be told that the focus had moved there.
  set_focus_moved_to(0);
  EXPECT_FALSE(is_focus_target(0));
  set_focus_moved_to(42);
  set_scroll_target(7);
  // Creating the second context makes it the current one, so the same questions are now answered
  // from it. The marks set above must not show through.
  tavik_interface::testing::HeadlessContext second;
  EXPECT_FALSE(is_active());
  EXPECT_FALSE(is_focus_target(42));
  EXPECT_FALSE(scroll_target_centre().has_value()) << "no area was named in this context";
  set_scroll_target(7);
  EXPECT_FALSE(scroll_target_centre().has_value()) << "no window has that id";
}

class GamepadScreenTest : public ::testing::Test {
 protected:
  // The toggle is global to the process, so TearDown has to switch it off again or later tests
  // would run with the controller enabled.
  void SetUp() override { orsane_core::toggles::kControllerNavigation.set(true); }
  void TearDown() override { orsane_core::toggles::kControllerNavigation.set(false); }

  tavik_input::InputState held(std::initializer_list<std::size_t> buttons) {
    tavik_input::InputState state;
    for (std::size_t button : buttons) state.gamepad_buttons[button] = true;
    return state;
  }
};

TEST_F(GamepadScreenTest, TheDpadAndAWorkTheStartScreen) {
  testing::ScreenHarness harness;
  std::vector<std::unique_ptr<UiGroup>> list;
  list.push_back(std::make_unique<StartScreenGroup>(true));
  UiGroups groups(std::move(list));
  Clock::time_point now{};
  // The interface reads this clock, which moves 17 ms per step. A press lasting one step stays far
  // below the 400 ms repeat delay, so each press moves the focus once.
  groups.set_clock([&now] { return now; });
  harness.flow().app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::StartScreen));
  const tavik_input::InputState idle = held({});
  (void)harness.frame(groups, {}, &idle);
  const auto step = [&](const tavik_input::InputState& state) {
    now += milliseconds(17);
    (void)harness.frame(groups, {}, &state);
  };
  // The first d-pad press lands on RUN BENCHMARK, the next moves to EXIT.
  const tavik_input::InputState down = held({14});
  // The press lasts one frame. The two idle frames release the key and give Dear ImGui time to
  // carry out the move, which it finishes in a later frame than the one that asked for it.
  step(down);
  step(idle);
  step(idle);
  EXPECT_TRUE(groups.navigation().active);
  EXPECT_EQ(GImGui->NavId, tavik_interface::testing::HeadlessUi::item_id("start_screen", "RUN BENCHMARK"));
  step(down);
  step(idle);
  step(idle);
  EXPECT_EQ(GImGui->NavId, tavik_interface::testing::HeadlessUi::item_id("start_screen", "EXIT"));
  const tavik_input::InputState a = held({0});
  step(a);
  step(idle);
  step(idle);
  EXPECT_EQ(harness.posted(), std::vector{orsane_app::AppEventKind::Quit});
}

TEST_F(GamepadScreenTest, EachScreenGetsItsFocusBackWhenItReturns) {
  testing::ScreenHarness harness;
  std::vector<std::unique_ptr<UiGroup>> list;
  list.push_back(std::make_unique<StartScreenGroup>(true));
  UiGroups groups(std::move(list));
  harness.flow().app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::StartScreen));
  const tavik_input::InputState idle = held({});
  const tavik_input::InputState down = held({14});
  // The first press focuses RUN BENCHMARK and the second moves on to EXIT, each followed by two
  // idle frames to settle.
  for (const auto* state : {&idle, &down, &idle, &idle, &down, &idle, &idle}) (void)harness.frame(groups, {}, state);
  const ImGuiID exit = tavik_interface::testing::HeadlessUi::item_id("start_screen", "EXIT");
  ASSERT_EQ(GImGui->NavId, exit);
  harness.flow().app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::AboutScreen));
  for (int i = 0; i < 3; ++i) (void)harness.frame(groups, {}, &idle);
  // This makes the last check meaningful: the focus must really have left EXIT, or finding it
  // there afterwards would not show that anything was restored.
  EXPECT_NE(GImGui->NavId, exit);
  harness.flow().app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::StartScreen));
  for (int i = 0; i < 3; ++i) (void)harness.frame(groups, {}, &idle);
  EXPECT_EQ(GImGui->NavId, exit);
}

// A popup for the back button to close.
class PopupGroup final : public UiGroup {
 public:
  bool is_visible(const ScreenFrame&) const override { return true; }
  void ui(tavik_interface::ExtendedContext&, ScreenFrame&) override {
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::Begin("popup_host");
    // The popup is opened once and the flag cleared. Opening it in every frame would bring it
    // straight back after Escape had closed it.
    if (open) ImGui::OpenPopup("menu");
    open = false;
    shown = ImGui::BeginPopup("menu");
    // Dear ImGui requires EndPopup exactly when BeginPopup returned true.
    if (shown) {
      ImGui::TextUnformatted("item");
      ImGui::EndPopup();
    }
    ImGui::End();
  }
  bool open = true;
  bool shown = false;
};

TEST_F(GamepadScreenTest, TheBackButtonClosesAPopupAsEscapeElseItAsksTheScreenToGoBack) {
  const tavik_input::InputState idle = held({});
  const tavik_input::InputState back = held({1});
  // This reads the key state of whichever Dear ImGui context is current, so it must be called
  // while the harness of the block is alive.
  const auto escape_down = [] { return ImGui::GetIO().KeysDown[SDL_SCANCODE_ESCAPE]; };
  {
    // The start screen's buttons, focused or not, are nothing for Escape.
    testing::ScreenHarness harness;
    std::vector<std::unique_ptr<UiGroup>> list;
    list.push_back(std::make_unique<StartScreenGroup>(true));
    UiGroups groups(std::move(list));
    harness.flow().app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::StartScreen));
    (void)harness.frame(groups, {}, &idle);
    // The first press is made with nothing focused and the second with a button focused, so both
    // cases are covered. In both the request goes to the screen and no Escape is sent.
    ASSERT_EQ(GImGui->NavId, 0u);
    (void)harness.frame(groups, {}, &back);
    EXPECT_TRUE(groups.frame_navigation().back_requested);
    EXPECT_TRUE(harness.app.back_requested) << "the screens hear it";
    EXPECT_FALSE(escape_down());
    (void)harness.frame(groups, {}, &idle);
    EXPECT_FALSE(groups.frame_navigation().back_requested) << "a request lasts one frame";
    ASSERT_NE(GImGui->NavId, 0u) << "the press woke the navigation, which focused the first button";
    (void)harness.frame(groups, {}, &back);
    EXPECT_TRUE(groups.frame_navigation().back_requested);
    EXPECT_FALSE(escape_down());
  }
  {
    testing::ScreenHarness harness;
    std::vector<std::unique_ptr<UiGroup>> list;
    auto popup = std::make_unique<PopupGroup>();
    PopupGroup& group = *popup;
    list.push_back(std::move(popup));
    UiGroups groups(std::move(list));
    (void)harness.frame(groups, {}, &idle);
    (void)harness.frame(groups, {}, &idle);
    // The popup must be open before the button is pressed, since that is what turns the press into
    // an Escape rather than a request to the screen.
    ASSERT_TRUE(group.shown);
    (void)harness.frame(groups, {}, &back);
    EXPECT_FALSE(groups.frame_navigation().back_requested);
    EXPECT_TRUE(escape_down());
    (void)harness.frame(groups, {}, &idle);
    EXPECT_FALSE(escape_down()) << "the Escape is let go";
    (void)harness.frame(groups, {}, &idle);
    EXPECT_FALSE(group.shown) << "the Escape closed the popup";
  }
}

TEST_F(GamepadScreenTest, ThePointerIsGoneWhileTheGamepadDrivesAndBackWhenItMoves) {
  testing::ScreenHarness harness;
  std::vector<std::unique_ptr<UiGroup>> list;
  auto start = std::make_unique<StartScreenGroup>(true);
  // Moving the unique_ptr into the list does not move the group itself, so this reference stays
  // valid for as long as `groups` lives.
  const StartScreenGroup& screen = *start;
  list.push_back(std::move(start));
  UiGroups groups(std::move(list));
  harness.flow().app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::StartScreen));
  const tavik_input::InputState idle = held({});
  (void)harness.frame(groups, {}, &idle);
  // The layout is read after the first frame has drawn the screen. Slot 4 is the EXIT button,
  // whose middle serves as the pointer's resting place.
  const Rect exit = screen.layout().slots[4];
  const ImVec2 over_exit((exit.min.x + exit.max.x) / 2, (exit.min.y + exit.max.y) / 2);
  (void)harness.frame(groups, {testing::motion_event(over_exit)}, &idle);
  ASSERT_TRUE(ImGui::IsMousePosValid());
  const tavik_input::InputState down = held({14});
  (void)harness.frame(groups, {}, &down);
  EXPECT_TRUE(groups.navigation().active);
  EXPECT_FALSE(ImGui::IsMousePosValid()) << "EXIT would show hovered under the resting pointer";
  EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_None);
  (void)harness.frame(groups, {}, &idle);
  // Letting go of the d-pad does not bring the pointer back; the mouse motion in the next frame
  // does.
  EXPECT_FALSE(ImGui::IsMousePosValid());
  (void)harness.frame(groups, {testing::motion_event(ImVec2(over_exit.x + 5, over_exit.y))}, &idle);
  EXPECT_FALSE(groups.navigation().active);
  EXPECT_TRUE(ImGui::IsMousePosValid());
  EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_None);
}

// A page's window at (10, 10) of `size`.
void begin_page(const char* name, ImVec2 size) {
  ImGui::SetNextWindowPos(ImVec2(10, 10));
  ImGui::SetNextWindowSize(size);
  // Without saved settings, no position or size stored by an earlier run can change the geometry
  // the tests rely on.
  ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoSavedSettings);
}

// A short scrolling list of twenty buttons; `focus` moves the focus to one
// of them from outside the navigation (as a screen's remembered focus does).
class ButtonListGroup final : public UiGroup {
 public:
  bool is_visible(const ScreenFrame&) const override { return true; }
  void ui(tavik_interface::ExtendedContext&, ScreenFrame&) override {
    begin_page("list_host", ImVec2(300, 200));
    // The list is 120 points high while twenty buttons of 30 need at least 600, so the last one
    // starts well out of view.
    ImGui::BeginChild("list", ImVec2(0, 120));
    for (int i = 0; i < 20; ++i) {
      const std::string label = "button " + std::to_string(i);
      if (focus && *focus == i) {
        // The id depends on the current window, so it has to be taken inside the child, where the
        // button of the same label gets the same id.
        ImGui::SetFocusID(ImGui::GetID(label.c_str()), ImGui::GetCurrentWindow());
        GImGui->NavDisableHighlight = !controller_focus;
      }
      const ButtonResponse response = primary_button(label, ImVec2(200, 30), true, outline_look());
      if (i == 19) last = response.rect;
    }
    // The focus is given once. Repeating it in every frame would hide whether the navigation
    // itself keeps the focus and follows it.
    focus.reset();
    scroll = ImGui::GetScrollY();
    ImGui::EndChild();
    ImGui::End();
  }
  std::optional<int> focus;
  bool controller_focus = false;  // the focus shows, as the controller's does
  float scroll = 0;
  Rect last;
};

// Whether the last frame stroked `colour` outside `rect` by more than `margin`
// pixels (a lit button's own outline lies within 2).
bool stroked_outside(const Rect& rect, ImU32 colour, float margin) {
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      // The colour has to match exactly, alpha included, so the faded edge vertices of
      // anti-aliased lines do not count. The 6 points above and below leave room for the ring
      // while leaving out strokes at other heights.
      if (v.col == colour && v.pos.y >= rect.min.y - 6 && v.pos.y <= rect.max.y + 6 &&
          (v.pos.x < rect.min.x - margin || v.pos.x > rect.max.x + margin)) {
        return true;
      }
    }
  }
  return false;
}

TEST_F(GamepadScreenTest, AFocusThatArrivesOutOfViewScrollsInAndTheControllersFocusIsRinged) {
  const tavik_input::InputState idle = held({});
  const tavik_input::InputState down = held({14});
  const ImU32 ring = IM_COL32(253, 102, 58, 255);
  for (const bool controller : {false, true}) {
    testing::ScreenHarness harness;
    auto owned = std::make_unique<ButtonListGroup>();
    ButtonListGroup& list = *owned;
    std::vector<std::unique_ptr<UiGroup>> groups_list;
    groups_list.push_back(std::move(owned));
    UiGroups groups(std::move(groups_list));
    harness.flow().app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::StartScreen));
    // The controller takes the screens with one d-pad press; the mouse user never does.
    for (const auto* state : {&idle, controller ? &down : &idle, &idle, &idle}) (void)harness.frame(groups, {}, state);
    ASSERT_EQ(groups.navigation().active, controller);
    // Starting at zero ties any later scrolling to the focus given next.
    ASSERT_EQ(list.scroll, 0.0F);
    list.focus = 19;
    // Shown as well for the keyboard user: only the controller's focus scrolls,
    // and both are ringed, 3 points outside the 200-point button.
    list.controller_focus = true;
    for (int i = 0; i < 4; ++i) (void)harness.frame(groups, {}, &idle);
    if (controller) {
      EXPECT_GT(list.scroll, 0.0F) << "the last button was focused out of view";
    } else {
      EXPECT_EQ(list.scroll, 0.0F);
    }
    // The margin of 2.5 lies between the button's own outline, within 2, and the ring at 3.
    // Vertices are examined rather than visible pixels, so the ring is also found in the keyboard
    // case, where the list has not scrolled to the button.
    EXPECT_TRUE(stroked_outside(list.last, ring, 2.5F)) << (controller ? "controller" : "keyboard");
  }
}

// Two scrolling lists side by side; the page may name the right one as the
// stick's, and may stop drawing it.
class TwoListsGroup final : public UiGroup {
 public:
  bool is_visible(const ScreenFrame&) const override { return true; }
  void ui(tavik_interface::ExtendedContext&, ScreenFrame&) override {
    begin_page("page_host", ImVec2(660, 220));
    for (std::size_t side = 0; side < 2; ++side) {
      if (side == 1 && !draw_right) continue;
      if (side == 1) ImGui::SameLine();
      ImGui::BeginChild(side == 0 ? "left" : "right", ImVec2(300, 150));
      // The child is the current window here, so this is its own id. The name is given only while
      // the right list is drawn.
      if (side == 1 && name_right) set_scroll_target(ImGui::GetCurrentWindow()->ID);
      if (side == 0 && focus_left) {
        ImGui::SetFocusID(ImGui::GetID("button 0"), ImGui::GetCurrentWindow());
        focus_left = false;
      }
      for (int i = 0; i < 20; ++i)
        (void)primary_button("button " + std::to_string(i), ImVec2(200, 30), true, outline_look());
      // A list that is not drawn keeps its last recorded value, so a hidden right list still reads
      // as zero if it never scrolled.
      scroll[side] = ImGui::GetScrollY();
      ImGui::EndChild();
    }
    ImGui::End();
  }
  bool name_right = false;
  bool draw_right = true;
  bool focus_left = false;  // once, as a screen's remembered focus does
  std::array<float, 2> scroll{};
};

TEST_F(GamepadScreenTest, TheStickScrollsTheAreaAPageNamedElseTheFocusedOne) {
  struct Case {
    const char* what;
    bool name_right;
    bool hide_right;  // the named area is no longer drawn when the stick moves
    bool left_scrolls;
    bool right_scrolls;
  };
  const Case cases[] = {
      {"nothing named: the focused list", false, false, true, false},
      {"the right list named", true, false, false, true},
      {"the named list gone: the focused list", true, true, true, false},
  };
  const tavik_input::InputState idle = held({});
  const tavik_input::InputState down = held({14});
  tavik_input::InputState stick;
  // At 0.45 no arrow key is sent, so the focus stays put. The speed is (0.45 - 0.2) / 0.8 * 1500,
  // about 469 points a second, or roughly 8 points in a 17 ms step.
  stick.gamepad_axes[1] = 0.45F;  // down, past the dead zone, short of a step
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScreenHarness harness;
    auto owned = std::make_unique<TwoListsGroup>();
    TwoListsGroup& page = *owned;
    page.name_right = c.name_right;
    std::vector<std::unique_ptr<UiGroup>> list;
    list.push_back(std::move(owned));
    UiGroups groups(std::move(list));
    Clock::time_point now{};
    groups.set_clock([&now] { return now; });
    harness.flow().app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::AboutScreen));
    const auto step = [&](const tavik_input::InputState& state) {
      // The clock has to advance with each frame, because scrolling depends on the elapsed time
      // and none passing would mean no movement.
      now += milliseconds(17);
      (void)harness.frame(groups, {}, &state);
    };
    // One d-pad press hands the screens to the controller; the focus goes to the left list.
    for (const auto* state : {&idle, &down, &idle, &idle}) step(*state);
    page.focus_left = true;
    step(idle);
    step(idle);
    ASSERT_TRUE(groups.navigation().active);
    ASSERT_NE(GImGui->NavWindow, nullptr);
    // Dear ImGui builds a child window's name from its parent's name, a slash, its own name and an
    // id, so this text identifies the left list.
    ASSERT_NE(std::string_view(GImGui->NavWindow->Name).find("/left_"), std::string_view::npos)
        << GImGui->NavWindow->Name;
    if (c.hide_right) {
      // One frame passes without the right list before the stick moves, so its earlier naming is
      // out of date by then.
      page.draw_right = false;
      step(idle);
    }
    ASSERT_EQ(page.scroll, (std::array<float, 2>{}));
    for (int i = 0; i < 5; ++i) step(stick);
    // Five steps come to about 40 points, well within what either list can scroll. Checking both
    // sides also catches a stick that moves the wrong list or both at once.
    EXPECT_EQ(page.scroll[0] > 0.0F, c.left_scrolls) << page.scroll[0];
    EXPECT_EQ(page.scroll[1] > 0.0F, c.right_scrolls) << page.scroll[1];
  }
}

}  // namespace
}  // namespace orsane_ui::controller_navigation
