/*
 * Checks how gamepad state and input events together switch controller navigation on and off, and
 * what the mode then does to events, cursor, focus and scrolling. The tests pass hand-built
 * GamepadState and NavigationFrame values to the navigation, then look both at its own fields and
 * at what it wrote back into the frame. Fields such as active, remembered_pointer and
 * pointer_gone_sent carry over from call to call, so the order of calls inside a test matters. The
 * resolution tests need no navigation object, and the closing fixture repeats the mode checks with
 * state read through SDL from a virtual controller.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include "orsane_frame/controller_navigation.hpp"

#include <orsane_core/toggles.hpp>

namespace orsane_frame {
namespace {

using Kind = InputEvent::Kind;
using namespace std::chrono_literals;

// Sets only the presence flag; buttons, their previous values and axes keep their defaults, so
// each test adds just the input it is about.
GamepadState pad() {
  GamepadState state;
  state.present = true;
  return state;
}

// A press is new when the button is down now and was up in previous_buttons; held_before = true
// gives a button still down from the frame before.
GamepadState pressing(std::size_t button, bool held_before = false) {
  GamepadState state = pad();
  state.buttons[button] = true;
  state.previous_buttons[button] = held_before;
  return state;
}

// Moves axis 0 alone, which the SDL test below shows to be the left stick's x axis.
GamepadState tilted(float value) {
  GamepadState state = pad();
  state.axes[0] = value;
  return state;
}

// The projection compares the kind only, so position and pressed flag are ignored. The cast makes
// the signed result match the unsigned numbers in the expectations.
std::size_t count(const std::vector<InputEvent>& events, Kind kind) {
  return static_cast<std::size_t>(std::ranges::count(events, kind, &InputEvent::kind));
}

// Each row runs a single begin_frame on a fresh navigation and expects the same answer in the
// navigation and in the copy published to the frame.
TEST(ControllerNavigation, ModeDecision) {
  struct Case {
    const char* name;
    bool enabled;
    bool active_before;
    GamepadState gamepad;
    std::vector<InputEvent> events;
    bool active_after;
  };
  const InputEvent move{Kind::PointerMoved, {5, 5}, false};
  // The axis rows fix two rules: the sign is ignored, as -0.51 activates, and the limit is strict,
  // as exactly 0.5 does not. Where a button press and pointer activity share a frame, the pointer
  // wins.
  const Case cases[] = {
      {"a newly pressed button", true, false, pressing(3), {}, true},
      {"a held button changes nothing", true, false, pressing(3, true), {}, false},
      {"an axis beyond 0.5", true, false, tilted(-0.51f), {}, true},
      {"an axis of exactly 0.5 is no activity", true, false, tilted(0.5f), {}, false},
      {"no gamepad", true, false, GamepadState{}, {}, false},
      {"toggle off", false, true, pressing(3), {}, false},
      {"pointer movement ends it", true, true, pad(), {move}, false},
      {"pointer activity beats a button", true, false, pressing(3), {move}, false},
      {"a touch ends it", true, true, pad(), {{Kind::TouchBegin, {1, 1}, false}}, false},
      {"keys and scrolls are not pointer activity",
       true,
       true,
       pad(),
       {{Kind::Key, {}, true}, {Kind::Scroll, {0, 3}, false}, {Kind::PointerGone, {}, false}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerNavigation navigation;
    navigation.active = c.active_before;
    NavigationFrame frame;
    // The events are copied because begin_frame may add to the frame's list, as it does for the
    // back button.
    frame.events = c.events;
    navigation.begin_frame(c.gamepad, frame, c.enabled);
    EXPECT_EQ(navigation.active, c.active_after);
    EXPECT_EQ(frame.published_active, c.active_after);
  }
}

// A pointer move to exactly the remembered position leaves the mode on, since scroll() itself
// places the pointer there. A difference of one unit, y 200 against 201, already counts as the
// user's own movement.
TEST(ControllerNavigation, RememberedPointerIsNotActivityElsewhereIs) {
  ControllerNavigation navigation;
  navigation.active = true;
  navigation.remembered_pointer = Vec2{100, 200};
  NavigationFrame same;
  same.events = {{Kind::PointerMoved, {100, 200}, false}};
  navigation.begin_frame(pad(), same, true);
  EXPECT_TRUE(navigation.active);
  NavigationFrame elsewhere;
  elsewhere.events = {{Kind::PointerMoved, {100, 201}, false}};
  navigation.begin_frame(pad(), elsewhere, true);
  EXPECT_FALSE(navigation.active);
}

TEST(ControllerNavigation, BackButtonSendsEscapeOrRequestsBackNeverBoth) {
  for (const bool target : {true, false}) {
    SCOPED_TRACE(target);
    ControllerNavigation navigation;
    NavigationFrame frame;
    frame.escape_has_target = target;
    // With a target for escape the press becomes one key event and no request; without one it
    // becomes a request and no key event.
    navigation.begin_frame(pressing(kBackButton), frame, true);
    EXPECT_EQ(count(frame.events, Kind::Key), target ? 1u : 0u);
    EXPECT_EQ(navigation.back_requested, !target);
    NavigationFrame next;  // the request lasts one frame
    // The button is now held rather than newly pressed, so it yields neither a second key event
    // nor a second request.
    navigation.begin_frame(pressing(kBackButton, true), next, true);
    EXPECT_FALSE(navigation.back_requested);
    EXPECT_EQ(count(next.events, Kind::Key), 0u);
  }
  ControllerNavigation off;
  NavigationFrame frame;
  off.begin_frame(pressing(kBackButton), frame, false);
  EXPECT_FALSE(off.back_requested);
  EXPECT_TRUE(frame.events.empty());
}

TEST(ControllerNavigation, PointerGoneOncePerActivationAndAfterPendingPointerEvents) {
  ControllerNavigation navigation;
  std::vector<InputEvent> raw;
  navigation.announce_pointer_gone(raw);
  EXPECT_TRUE(raw.empty());  // inactive

  navigation.active = true;
  // While a pointer event is queued the announcement is put off without being marked as sent;
  // otherwise the call after clear() would add nothing.
  raw = {{Kind::PointerButton, {3, 3}, true}};
  navigation.announce_pointer_gone(raw);  // a queued pointer event: tried next frame
  EXPECT_EQ(count(raw, Kind::PointerGone), 0u);
  raw.clear();
  navigation.announce_pointer_gone(raw);
  navigation.announce_pointer_gone(raw);
  EXPECT_EQ(count(raw, Kind::PointerGone), 1u);

  navigation.active = false;  // a new activation sends again
  // The call while inactive is what resets pointer_gone_sent. Without it, setting active again
  // here would look like the activation already announced.
  navigation.announce_pointer_gone(raw);
  EXPECT_FALSE(navigation.pointer_gone_sent);
  navigation.active = true;
  // The list still holds the PointerGone of the first activation, so it is emptied to count only
  // the new one.
  raw.clear();
  navigation.announce_pointer_gone(raw);
  EXPECT_EQ(count(raw, Kind::PointerGone), 1u);
}

TEST(ControllerNavigation, FocusPublicationCursorAndLateStep) {
  ControllerNavigation navigation;
  NavigationFrame first;
  first.focused_item = 77;
  // The press activates the mode, which hide_cursor below depends on. The focused item is
  // published as news because it differs from the last one; 0 stands for no news.
  navigation.begin_frame(pressing(0), first, true);
  EXPECT_EQ(first.published_newly_focused, 77u);
  navigation.hide_cursor(first);
  EXPECT_TRUE(first.cursor_hidden);
  NavigationFrame second;
  second.focused_item = 77;
  navigation.begin_frame(pad(), second, true);
  EXPECT_EQ(second.published_newly_focused, 0u);  // the same item is news once only

  NavigationFrame late;
  late.focused_item = 77;
  late.focused_rect = Rect2{{10, 20}, {30, 60}};
  late.stored_scroll_target = Vec2{4, 5};
  navigation.end_frame(late);
  EXPECT_TRUE(navigation.has_focus);
  // The rectangle is given by two corners, not by corner and size: (10 + 30) / 2 = 20 and (20 +
  // 60) / 2 = 40.
  EXPECT_EQ(navigation.focus_centre, (Vec2{20, 40}));
  EXPECT_EQ(navigation.scroll_target, (Vec2{4, 5}));
  late.focused_rect = Rect2{{10, 20}, {10, 60}};  // empty: no centre
  late.stored_scroll_target.reset();
  // Focus centre and scroll target are replaced on each call, so values from the earlier end_frame
  // must not survive when the frame no longer supplies them.
  navigation.end_frame(late);
  EXPECT_FALSE(navigation.focus_centre);
  EXPECT_FALSE(navigation.scroll_target);

  ControllerNavigation idle;
  NavigationFrame frame;
  idle.hide_cursor(frame);
  EXPECT_FALSE(frame.cursor_hidden);
}

TEST(ControllerScrolling, PointerPlacementAndOnePointerGoneWhenScrollingStops) {
  struct Case {
    const char* name;
    std::optional<Vec2> remembered, target, centre;
    std::optional<Rect2> screen;
    Vec2 placed;
  };
  // Each row removes the source that won in the row before, so the next in rank has to supply the
  // position. The screen centre of the 8 by 6 rectangle is (4, 3).
  const Case cases[] = {
      {"remembered first", Vec2{1, 1}, Vec2{2, 2}, Vec2{3, 3}, Rect2{{0, 0}, {8, 8}}, {1, 1}},
      {"then the scroll target", std::nullopt, Vec2{2, 2}, Vec2{3, 3}, Rect2{{0, 0}, {8, 8}}, {2, 2}},
      {"then the focus centre", std::nullopt, std::nullopt, Vec2{3, 3}, Rect2{{0, 0}, {8, 8}}, {3, 3}},
      {"then the screen centre", std::nullopt, std::nullopt, std::nullopt, Rect2{{0, 0}, {8, 6}}, {4, 3}},
      {"else the origin", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerNavigation navigation;
    navigation.active = true;
    navigation.remembered_pointer = c.remembered;
    navigation.scroll_target = c.target;
    navigation.focus_centre = c.centre;
    NavigationFrame frame;
    frame.screen_rect = c.screen;
    navigation.scroll({0, -2}, frame);
    ASSERT_EQ(frame.events.size(), 2u);
    // The move has to precede the scroll, so that whoever handles the events in order has the
    // pointer in place when the scroll arrives.
    EXPECT_EQ(frame.events[0], (InputEvent{Kind::PointerMoved, c.placed, false}));
    EXPECT_EQ(frame.events[1], (InputEvent{Kind::Scroll, {0, -2}, false}));
    EXPECT_EQ(navigation.remembered_pointer, c.placed);

    NavigationFrame stop;
    navigation.scroll({0, 0}, stop);
    // Both calls write to the same frame. The first sends PointerGone and forgets the remembered
    // position; the second must add nothing.
    navigation.scroll({0, 0}, stop);
    EXPECT_EQ(stop.events, (std::vector<InputEvent>{{Kind::PointerGone, {}, false}}));
    EXPECT_FALSE(navigation.remembered_pointer);
  }
  ControllerNavigation inactive;  // scrolls without moving the pointer
  NavigationFrame frame;
  inactive.scroll({1, 0}, frame);
  EXPECT_EQ(frame.events, (std::vector<InputEvent>{{Kind::Scroll, {1, 0}, false}}));
}

TEST(ControllerScrolling, IntervalStartsAtZeroAndIsCappedAtATenthOfASecond) {
  ControllerNavigation navigation;
  // The start is deliberately not the clock's zero: an interval wrongly measured from there would
  // be 10 s, capped to 100 ms, and fail the first check.
  const auto start = std::chrono::steady_clock::time_point(10s);
  EXPECT_EQ(navigation.scroll_interval(start), 0ns);
  EXPECT_EQ(navigation.scroll_interval(start + 16ms), 16ms);
  // Each call measures from the one before, so this gap is 5 s and is cut to the cap.
  EXPECT_EQ(navigation.scroll_interval(start + 16ms + 5s), kMaxScrollInterval);
  EXPECT_EQ(kMaxScrollInterval, 100ms);
}

TEST(ResolutionOptions, BoundComparesWidthFirst) {
  using R = Resolution;
  const std::vector<R> up_to_1680 = {{640, 360},  {854, 480},  {960, 540},  {1280, 720},
                                     {1280, 800}, {1440, 900}, {1600, 900}, {1680, 1050}};
  std::vector<R> full_hd = up_to_1680;
  full_hd.push_back({1920, 1080});
  EXPECT_EQ(resolution_options({1920, 1080}, {1920, 1080}), full_hd);

  std::vector<R> wide = full_hd;
  wide.push_back({1920, 1200});
  // 1920x1200 is within a bound of 2560x1080 although 1200 exceeds 1080, because the smaller width
  // decides before heights are compared.
  EXPECT_EQ(resolution_options({1920, 1080}, {2560, 1080}), wide);

  // A configured size that is not standard is listed once, in order.
  std::vector<R> odd = up_to_1680;
  // Index 4 lies between 1280x720 and 1280x800, where 768 belongs by height.
  odd.insert(odd.begin() + 4, R{1280, 768});
  odd.push_back({1920, 1080});
  EXPECT_EQ(resolution_options({1280, 768}, {1920, 1080}), odd);

  // Entering the settings screen rebuilds the list, except with the compact interface.
  std::vector<R> offered{{800, 600}};
  refresh_resolution_options(offered, {1920, 1080}, {1920, 1080});
  EXPECT_EQ(offered, full_hd);
  // The toggle is shared by the whole process, so its value is saved and put back for later tests.
  const bool compact = orsane_core::toggles::kCompactInterface.get();
  orsane_core::toggles::kCompactInterface.set(true);
  // These arguments would give a different list, one with 1280x768 in it, so an unchanged list
  // shows that the rebuild was skipped.
  refresh_resolution_options(offered, {1280, 768}, {2560, 1080});
  orsane_core::toggles::kCompactInterface.set(compact);
  EXPECT_EQ(offered, full_hd);
}

// The gamepad read from SDL's virtual joystick, as the frame function reads it.
class VirtualGamepad : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body but not TearDown, which therefore checks what was
  // really acquired.
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    // With SDL's controller counts for axes and buttons, the controller constants can be used
    // directly as joystick axis and button numbers below.
    index_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                       SDL_CONTROLLER_BUTTON_MAX, 0);
    ASSERT_GE(index_, 0) << SDL_GetError();
    controller_ = SDL_GameControllerOpen(index_);
    ASSERT_NE(controller_, nullptr) << SDL_GetError();
    // Borrowed from the controller, so it is not closed separately.
    joystick_ = SDL_GameControllerGetJoystick(controller_);
  }
  // Releases in reverse order: the controller is closed before its device is detached, and the
  // subsystem goes last.
  void TearDown() override {
    if (controller_ != nullptr) SDL_GameControllerClose(controller_);
    if (index_ >= 0) SDL_JoystickDetachVirtual(index_);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }
  // Virtual axis and button values reach the controller only on an SDL update, so it must run
  // before the read. The previous state lets a new press be told from a held one.
  GamepadState step(const GamepadState& previous) {
    SDL_GameControllerUpdate();
    return read_gamepad(controller_, previous);
  }

  int index_ = -1;
  SDL_GameController* controller_ = nullptr;
  SDL_Joystick* joystick_ = nullptr;
};

TEST_F(VirtualGamepad, StickAndButtonsDriveTheNavigation) {
  ControllerNavigation navigation;
  GamepadState state = step({});
  NavigationFrame frame;
  navigation.begin_frame(state, frame, true);
  EXPECT_FALSE(navigation.active);

  // Exactly half way on the stick is no activity; one step further is.
  SDL_JoystickSetVirtualAxis(joystick_, SDL_CONTROLLER_AXIS_LEFTX, 16384);
  state = step(state);
  // 16384 / 32768 is exactly 0.5, so exact comparison is fine; -16385 below gives about -0.50003,
  // just past the limit.
  EXPECT_EQ(state.axes[0], 0.5f);
  navigation.begin_frame(state, frame, true);
  EXPECT_FALSE(navigation.active);
  SDL_JoystickSetVirtualAxis(joystick_, SDL_CONTROLLER_AXIS_LEFTX, -16385);
  state = step(state);
  navigation.begin_frame(state, frame, true);
  EXPECT_TRUE(navigation.active);

  // A pointer movement ends it; the held stick switches it on again next frame.
  NavigationFrame moved;
  moved.events = {{Kind::PointerMoved, {9, 9}, false}};
  // The state still has the stick past the limit, so this also shows pointer movement winning over
  // an axis.
  navigation.begin_frame(state, moved, true);
  EXPECT_FALSE(navigation.active);
  SDL_JoystickSetVirtualAxis(joystick_, SDL_CONTROLLER_AXIS_LEFTX, 0);
  state = step(state);
  navigation.begin_frame(state, frame, true);
  EXPECT_FALSE(navigation.active);

  // The back button (East) is newly pressed once, then held.
  SDL_JoystickSetVirtualButton(joystick_, SDL_CONTROLLER_BUTTON_B, 1);
  state = step(state);
  NavigationFrame back;
  navigation.begin_frame(state, back, true);
  EXPECT_TRUE(navigation.back_requested);
  EXPECT_TRUE(navigation.active);
  // Nothing changed on the device, but this second read moves the press into the previous buttons,
  // which turns it into a held button.
  state = step(state);
  navigation.begin_frame(state, back, true);
  EXPECT_FALSE(navigation.back_requested);
}

}  // namespace
}  // namespace orsane_frame
