#pragma once
// The screens worked with a game controller: the d-pad, A and the shoulder
// buttons become the keys the interface already follows (arrows, Enter, Tab,
// Shift+Tab), so the focus moves exactly as with a keyboard; the triggers
// step between tabs; the left stick scrolls. While the controller navigates
// and nothing has the focus, a Tab follows the first key so the interface
// focuses its first widget. Each screen remembers its focused widget and gets
// it back when it returns.
//
// Render thread only.

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "tavik_input/input_state.hpp"
#include "tavik_ui_platform/ui_platform.hpp"

namespace orsane_ui::controller_navigation {

using Clock = std::chrono::steady_clock;

// The gamepad as the navigation reads it: buttons by the engine's numbering
// (13 to 16 the d-pad, 0 south, 4 and 5 the shoulders) and the eight axes
// (left stick x and y, right stick x and y, d-pad x and y, the triggers).
struct Gamepad {
  bool connected = false;
  std::array<bool, 17> buttons{};
  // Left stick x, y, right stick x, y (each y up positive), d-pad x, y, left and right trigger.
  std::array<float, 8> axes{};
};
// The gamepad of a frame's input (a gamepad counts as connected when any of
// its values is set, as the input state holds no connection flag), its
// sticks' y turned up positive.
Gamepad gamepad_of(const tavik_input::InputState& state);

struct TabSwitching {
  std::int64_t tab_delta = 0;  // -1, 0 or +1 this frame
  bool left_trigger_held = false;
  bool right_trigger_held = false;
};

// A widget that had the focus, and the window it is in.
struct FocusedWidget {
  ImGuiID id = 0;
  ImGuiWindow* window = nullptr;
};

struct ControllerNavigation {
  std::optional<std::size_t> last_screen;
  std::map<std::size_t, FocusedWidget> focus_by_screen;
  std::array<std::optional<Clock::time_point>, 7> repeat_state{};
  bool has_focus = false;
  bool injected_last_frame = false;
  bool tab_injection_pending = false;
  std::optional<int> stick_key;  // the SDL scancode the left stick stands for
  TabSwitching tab_switching;
  bool active = false;
  std::optional<FocusedWidget> restored;  // given back this frame
};

// Appends this frame's key events for the gamepad to `events` (SDL scancodes,
// as the window's keys come), at `now`. `enabled`: the navigation toggle is
// on and nothing else (the photo-mode camera) takes the gamepad. Returns
// whether it appended any.
bool remap_gamepad_to_keys(ControllerNavigation& navigation, const Gamepad& gamepad,
                           std::vector<tavik_ui_platform::UiInputEvent>& events, bool enabled, Clock::time_point now);

// The triggers' steps this frame; `enabled` as above.
void update_trigger_delta(TabSwitching& tabs, const Gamepad& gamepad, bool enabled);

// Moves `selected` by this frame's trigger step through `tabs`, wrapping at
// both ends; whether it changed. A `selected` not among `tabs` stays.
template <typename Tab>
bool switch_tab(const ControllerNavigation& navigation, std::span<const Tab> tabs, Tab& selected) {
  const std::int64_t delta = navigation.tab_switching.tab_delta;
  if (delta == 0 || tabs.empty()) return false;
  std::size_t at = 0;
  while (at < tabs.size() && !(tabs[at] == selected)) ++at;
  if (at == tabs.size()) return false;
  const auto count = static_cast<std::int64_t>(tabs.size());
  const auto next = static_cast<std::size_t>(((static_cast<std::int64_t>(at) + delta) % count + count) % count);
  if (next == at) return false;
  selected = tabs[next];
  return true;
}

// The left stick's scroll for one frame of `elapsed`, in points: a dead zone
// of 0.2, then up to 1500 points a second; the horizontal axis inverted.
ImVec2 stick_scroll_delta(const Gamepad& gamepad, std::chrono::nanoseconds elapsed);

// The focus each screen last had: stores the focused widget under the
// previous frame's screen and, while the controller navigates and nothing on
// the screen has the focus (or the screen has just changed), gives it back,
// unless this frame's keys move the focus themselves. Runs before the screens
// draw; `screen` is the current screen's index.
void restore_screen_focus(ControllerNavigation& navigation, std::size_t screen);
// After the screens drew: a focus given back this frame stays, though the
// screen's window, appearing again, asked the interface for its first widget.
void keep_restored_focus(ControllerNavigation& navigation);

// What the frame loop tells the widgets drawn after it, for the current
// interface context: whether the controller navigates, and the widget the
// focus arrived at this frame (0: it stayed where it was). Another context
// reads nothing stored (false, 0).
bool is_active();
void set_active(bool active);
// True only in the frame the focus arrived at `id`, and never for 0.
bool is_focus_target(ImGuiID id);
void set_focus_moved_to(ImGuiID id);

// A page whose scroll area should follow the stick names it here (the
// area's window id, replacing any named before). While the controller
// navigates, the stick then scrolls that area, wherever the focus is.
void set_scroll_target(ImGuiID scroll_area);
// Between frames: the centre of the named scroll area as the last frame drew
// it; none when no area was named or the named one was not drawn.
std::optional<ImVec2> scroll_target_centre();

}  // namespace orsane_ui::controller_navigation
