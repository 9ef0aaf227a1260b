/*
 * Turns gamepad input into the key events, tab steps and scrolling the interface understands, and
 * carries keyboard focus from screen to screen. The input functions read a Gamepad snapshot and
 * compare it with state the caller keeps between frames, which is how presses, repeats and
 * releases are told apart. The focus functions work in a pair: restore_screen_focus puts back a
 * remembered widget, and keep_restored_focus asserts it once more. The marks at the end belong to
 * the current ImGui context and are dropped when it changes.
 */
#include "orsane_ui/controller_navigation.hpp"

#include <SDL2/SDL_scancode.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace orsane_ui::controller_navigation {

namespace ui = tavik_ui_platform;

namespace {

using std::chrono::milliseconds;

// A held key fires at once, then after 400 ms, then every 100 ms: at 0, 400, 500, 600 and so on,
// as far as the frame rate allows.
constexpr milliseconds kFirstRepeat{400};
constexpr milliseconds kRepeat{100};

struct Row {
  std::size_t button;
  bool shift;
  bool repeats;
  int key;
};
// A row's position is also its index into repeat_state, so the two arrays must stay the same
// length and in step. Both Tab rows send the same key and differ only in Shift.
constexpr std::array<Row, 7> kRows{{
    {13, false, true, SDL_SCANCODE_UP},
    {14, false, true, SDL_SCANCODE_DOWN},
    {15, false, true, SDL_SCANCODE_LEFT},
    {16, false, true, SDL_SCANCODE_RIGHT},
    {0, false, false, SDL_SCANCODE_RETURN},
    {4, true, true, SDL_SCANCODE_TAB},
    {5, false, true, SDL_SCANCODE_TAB},
}};

void key(std::vector<ui::UiInputEvent>& events, int scancode, bool down, bool shift) {
  // Shift+Tab: the modifier wraps the key, so the interface reads it with the press.
  if (shift && down) events.emplace_back(ui::input::Modifiers{false, true, false, false});
  events.emplace_back(ui::input::Key{scancode, down});
  if (shift && !down) events.emplace_back(ui::input::Modifiers{false, false, false, false});
}

float axis(const Gamepad& gamepad, std::size_t index) { return gamepad.connected ? gamepad.axes[index] : 0.0F; }

// Reports only the moment of pressing. The two limits stop a value hovering near one of them from
// firing repeatedly: 0.55 fires, 0.4 still counts as held, 0.3 releases, and the next press must
// pass 0.5 again.
bool trigger(bool& held, float value) {
  const bool now = value > (held ? 0.35F : 0.5F);
  const bool rising = now && !held;
  held = now;
  return rising;
}

// The first 0.2 of travel is a dead zone and the rest is stretched back to 0..1, so scrolling
// starts gently: 0.6 gives 0.5 and -1 gives -1.
float scroll_axis(float value) {
  const float ramp = std::max((std::abs(value) - 0.2F) / 0.8F, 0.0F);
  return std::copysign(ramp, value);
}

}  // namespace

Gamepad gamepad_of(const tavik_input::InputState& state) {
  Gamepad gamepad;
  gamepad.buttons = state.gamepad_buttons;
  gamepad.axes = state.gamepad_axes;
  // The input holds SDL's sticks, down positive; the navigation reads them up positive.
  gamepad.axes[1] = -gamepad.axes[1];
  gamepad.axes[3] = -gamepad.axes[3];
  // Connection is inferred from activity. An idle pad counts as absent, which reads the same,
  // since its buttons and axes are all at rest.
  gamepad.connected = std::ranges::any_of(gamepad.buttons, [](bool b) { return b; }) ||
                      std::ranges::any_of(gamepad.axes, [](float a) { return a != 0.0F; });
  return gamepad;
}

// Appends to events and returns whether anything was added. Call it with enabled false as well,
// rather than skipping it: every row then counts as up, and keys still held get their release.
bool remap_gamepad_to_keys(ControllerNavigation& navigation, const Gamepad& gamepad,
                           std::vector<ui::UiInputEvent>& events, bool enabled, Clock::time_point now) {
  std::optional<int> stick;
  if (enabled) {
    const float x = axis(gamepad, 0);
    const float y = axis(gamepad, 1);
    // Once a direction is held, the stick may fall back to 0.35 before it lets go, so the key does
    // not flicker around 0.5.
    const float threshold = navigation.stick_key ? 0.35F : 0.5F;
    if (std::max(std::abs(x), std::abs(y)) >= threshold) {
      // The stronger axis wins and a tie goes to the vertical one, so a diagonal sends a single
      // arrow key.
      if (std::abs(y) >= std::abs(x)) {
        stick = y > 0 ? SDL_SCANCODE_UP : SDL_SCANCODE_DOWN;
      } else {
        stick = x > 0 ? SDL_SCANCODE_RIGHT : SDL_SCANCODE_LEFT;
      }
    }
  }
  navigation.stick_key = stick;

  const std::size_t before = events.size();
  bool non_tab = false;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    const Row& row = kRows[i];
    // An empty entry means the key is up; a filled one means its press was sent and holds the time
    // of the next repeat.
    std::optional<Clock::time_point>& due = navigation.repeat_state[i];
    // Button and stick share one row, so using both sends one press, and the release waits until
    // both are let go.
    const bool down = enabled && ((gamepad.connected && gamepad.buttons[row.button]) || stick == row.key);
    if (!down) {
      if (due) key(events, row.key, false, row.shift);
      due.reset();
      continue;
    }
    if (!due) {
      key(events, row.key, true, row.shift);
      due = now + kFirstRepeat;
    } else if (row.repeats && now >= *due) {
      key(events, row.key, true, row.shift);
      // Counted from now and not from the missed due time, so a long frame yields one repeat
      // instead of a burst.
      due = now + kRepeat;
    } else {
      continue;
    }
    // Only presses and repeats get here. An arrow or Return with nothing focused has no widget to
    // act on, so it asks for the Tab below.
    non_tab |= row.key != SDL_SCANCODE_TAB;
  }
  // The request outlives this frame until it can be sent, but is dropped as soon as something has
  // focus or input is disabled.
  navigation.tab_injection_pending = enabled && !navigation.has_focus && (navigation.tab_injection_pending || non_tab);
  // A frame that sent any event blocks the extra Tab in the next one, which leaves the interface a
  // frame to report its new focus.
  if (navigation.active && navigation.tab_injection_pending && !navigation.injected_last_frame) {
    events.emplace_back(ui::input::Key{SDL_SCANCODE_TAB, true});
    events.emplace_back(ui::input::Key{SDL_SCANCODE_TAB, false});
    navigation.tab_injection_pending = false;
    navigation.injected_last_frame = true;
  } else {
    navigation.injected_last_frame = events.size() != before;
  }
  return events.size() != before;
}

void update_trigger_delta(TabSwitching& tabs, const Gamepad& gamepad, bool enabled) {
  const float left = enabled ? axis(gamepad, 6) : 0.0F;
  const float right = enabled ? axis(gamepad, 7) : 0.0F;
  const bool next = trigger(tabs.right_trigger_held, right);
  const bool previous = trigger(tabs.left_trigger_held, left);
  // Recomputed on each call, so a pull counts for one frame; both triggers pulled in the same
  // frame cancel to 0.
  tabs.tab_delta = (next ? 1 : 0) - (previous ? 1 : 0);
}

// Scaled by elapsed time, so the speed does not depend on the frame rate: a stick at 0.6 for 16 ms
// moves 0.5 * 1500 * 0.016 = 12 units.
ImVec2 stick_scroll_delta(const Gamepad& gamepad, std::chrono::nanoseconds elapsed) {
  const float seconds = std::chrono::duration<float>(elapsed).count();
  return ImVec2(scroll_axis(axis(gamepad, 0)) * -1500.0F * seconds, scroll_axis(axis(gamepad, 1)) * 1500.0F * seconds);
}

void restore_screen_focus(ControllerNavigation& navigation, std::size_t screen) {
  ImGuiContext& g = *GImGui;
  const ImGuiID focused = g.NavId;
  // Known to the interface: laid out this frame or the previous one.
  const bool known = focused != 0 && g.NavWindow != nullptr;
  // Must run before last_screen is replaced: the focus seen now still belongs to the screen of the
  // previous call. It is recorded even while navigation is inactive.
  if (known && navigation.last_screen) navigation.focus_by_screen[*navigation.last_screen] = {focused, g.NavWindow};
  const std::optional<std::size_t> previous = navigation.last_screen;
  navigation.last_screen = screen;
  if (!navigation.active) return;
  if (previous == screen && focused != 0) return;
  if (previous != screen && focused != 0) {
    // The focus belonged to the screen before.
    ImGui::ClearActiveID();
    // Without this the old widget's id would count as focus on the new screen and block the
    // restore on later calls.
    g.NavId = 0;
  }
  for (const ImGuiKey moving :
       {ImGuiKey_UpArrow, ImGuiKey_DownArrow, ImGuiKey_LeftArrow, ImGuiKey_RightArrow, ImGuiKey_Tab}) {
    // The player is already moving the focus, so ImGui handles that key; the stored widget is kept
    // for a later call.
    if (ImGui::IsKeyPressedMap(moving, false)) return;
  }
  const auto stored = navigation.focus_by_screen.find(screen);
  if (stored == navigation.focus_by_screen.end()) return;
  const FocusedWidget widget = stored->second;
  // Used once; while the widget keeps the focus, later calls record it again.
  navigation.focus_by_screen.erase(stored);
  ImGui::FocusWindow(widget.window);
  ImGui::SetFocusID(widget.id, widget.window);
  g.NavDisableHighlight = false;
  navigation.restored = widget;
}

// A newly appearing window can ask ImGui to focus its default item, which would override the
// restored widget. This cancels that request and sets the focus again, once per restore.
void keep_restored_focus(ControllerNavigation& navigation) {
  if (!navigation.restored) return;
  ImGuiContext& g = *GImGui;
  g.NavInitRequest = false;
  g.NavInitResultId = 0;
  ImGui::SetFocusID(navigation.restored->id, navigation.restored->window);
  navigation.restored.reset();
}

namespace {

struct NavigationMarks {
  const ImGuiContext* context = nullptr;
  bool active = false;
  ImGuiID focus_moved_to = 0;
  ImGuiID scroll_target = 0;
};

NavigationMarks& marks() {
  static NavigationMarks stored;
  return stored;
}

// The marks of the current context, made empty when another context wrote
// them. A context's shutdown forgets its marks, so a later context made at the
// same address starts without them.
NavigationMarks& current_marks() {
  NavigationMarks& stored = marks();
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (stored.context != context) {
    // Naming only the context resets the other marks to their defaults.
    stored = NavigationMarks{context};
    if (context != nullptr) {
      ImGuiContextHook hook;
      hook.Type = ImGuiContextHookType_Shutdown;
      hook.Callback = [](ImGuiContext* ending, ImGuiContextHook*) {
        if (marks().context == ending) marks() = NavigationMarks{};
      };
      ImGui::AddContextHook(context, &hook);
    }
  }
  return stored;
}

}  // namespace

bool is_active() { return current_marks().active; }
void set_active(bool active) { current_marks().active = active; }
// Zero means no mark, so it never matches, even while the stored mark is zero too.
bool is_focus_target(ImGuiID id) { return id != 0 && current_marks().focus_moved_to == id; }
void set_focus_moved_to(ImGuiID id) { current_marks().focus_moved_to = id; }
void set_scroll_target(ImGuiID scroll_area) { current_marks().scroll_target = scroll_area; }

std::optional<ImVec2> scroll_target_centre() {
  // Checked first because the window lookup needs a context, and because current_marks would
  // otherwise wipe the stored marks.
  if (ImGui::GetCurrentContext() == nullptr) return std::nullopt;
  const ImGuiID id = current_marks().scroll_target;
  if (id == 0) return std::nullopt;
  // Between frames a window is active when the last frame drew it; a page
  // left behind keeps its name here but has no area to scroll.
  const ImGuiWindow* window = ImGui::FindWindowByID(id);
  if (window == nullptr || !window->Active) return std::nullopt;
  const ImRect r = window->Rect();
  return r.GetCenter();
}

}  // namespace orsane_ui::controller_navigation
