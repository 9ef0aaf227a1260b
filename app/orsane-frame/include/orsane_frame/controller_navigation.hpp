#pragma once
// Gamepad navigation of the screens, the steps the frame function runs at
// fixed points of every frame: deciding whether the gamepad drives, turning
// the back button into Escape or a back request, announcing that the pointer
// is gone, hiding the cursor, publishing the state the widgets read, and
// turning controller scrolling into interface input.
//
// The interface toolkit is reached through `NavigationFrame`, which the frame
// function fills from the toolkit before a step and applies after it.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <SDL.h>

namespace orsane_frame {

struct Vec2 {
  float x = 0;
  float y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct InputEvent {
  enum class Kind : std::uint8_t {
    PointerMoved,
    PointerButton,
    TouchBegin,
    TouchMove,
    TouchEnd,
    PointerGone,
    Key,
    Scroll,
    Text,
  };
  Kind kind = Kind::PointerMoved;
  Vec2 position;         // PointerMoved, touch events; the amount of Scroll
  bool pressed = false;  // Key: an Escape press is the only key the navigation sends
  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// Pointer movement, pointer buttons and touches; never keys, pointer-gone or scrolling.
bool is_pointer_activity(const InputEvent& event);

inline constexpr std::size_t kGamepadButtons = 17;
inline constexpr std::size_t kGamepadAxes = 8;
inline constexpr std::size_t kBackButton = 1;

struct GamepadState {
  bool present = false;
  std::array<bool, kGamepadButtons> buttons{};
  std::array<bool, kGamepadButtons> previous_buttons{};
  std::array<float, kGamepadAxes> axes{};  // -1 to 1
  bool newly_pressed(std::size_t button) const { return buttons[button] && !previous_buttons[button]; }
};

// The next state of an SDL game controller (nullptr: no gamepad): buttons by
// SDL's button number, the six axes divided by 32768 (so 16384 is exactly
// 0.5), the buttons of `previous` as the previous frame's.
GamepadState read_gamepad(SDL_GameController* controller, const GamepadState& previous);

struct Rect2 {
  Vec2 min;
  Vec2 max;
};

// What a step reads from and writes to the interface toolkit for one frame.
struct NavigationFrame {
  // Input events of the frame; steps append Escape, pointer-moved, scroll and pointer-gone events.
  std::vector<InputEvent> events;
  // A focused widget or an open popup that Escape would release or close.
  bool escape_has_target = false;
  std::uint64_t focused_item = 0;  // 0: none
  std::optional<Rect2> focused_rect;
  // What the scroll areas stored under the navigation's key this frame.
  std::optional<Vec2> stored_scroll_target;
  std::optional<Rect2> screen_rect;
  // Published for the widgets.
  bool published_active = false;
  std::uint64_t published_newly_focused = 0;
  bool cursor_hidden = false;
};

class ControllerNavigation {
 public:
  bool active = false;
  bool back_requested = false;
  bool pointer_gone_sent = false;
  std::optional<Vec2> remembered_pointer;
  std::uint64_t last_focused = 0;
  bool has_focus = false;
  std::optional<Vec2> scroll_target;
  std::optional<Vec2> focus_centre;

  // Input phase, before the interface frame begins: `raw_events` is the input being assembled.
  void announce_pointer_gone(std::vector<InputEvent>& raw_events);
  // After the interface frame has begun; `enabled` is the gamepad-navigation toggle.
  void begin_frame(const GamepadState& gamepad, NavigationFrame& frame, bool enabled);
  // After the screens.
  void hide_cursor(NavigationFrame& frame) const;
  // After the interface output has gone to its renderer.
  void end_frame(const NavigationFrame& frame);

  // Controller scrolling, once per frame before the interface runs. `amount`
  // is the navigation's scroll accumulated over `elapsed`, which
  // `scroll_interval` measures; zero in photo mode or with the toggle off.
  void scroll(Vec2 amount, NavigationFrame& frame);
  std::chrono::nanoseconds scroll_interval(std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_scroll_call_;
};

inline constexpr std::chrono::nanoseconds kMaxScrollInterval{100'000'000};

struct Resolution {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend auto operator<=>(const Resolution&, const Resolution&) = default;
};

inline constexpr std::array<Resolution, 14> kStandardResolutions = {{
    {640, 360},
    {854, 480},
    {960, 540},
    {1280, 720},
    {1280, 800},
    {1440, 900},
    {1600, 900},
    {1680, 1050},
    {1920, 1200},
    {1920, 1080},
    {2560, 1600},
    {2560, 1440},
    {2880, 1800},
    {3840, 2160},
}};

// The benchmark settings screen's window resolutions: the configured one and
// every standard one not above `bound` (width first), sorted, without duplicates.
std::vector<Resolution> resolution_options(Resolution configured, Resolution bound);

// The step the frame function runs when the benchmark settings screen is
// entered: `options` becomes `resolution_options`, unless the compact
// interface toggle ("0dee67b8c788566f") is on, which keeps it as it is.
void refresh_resolution_options(std::vector<Resolution>& options, Resolution configured, Resolution bound);

}  // namespace orsane_frame
