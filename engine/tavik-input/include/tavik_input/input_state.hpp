#pragma once
// Keyboard, mouse, touch and gamepad state in one fixed-size value
// (`InputState`), and the window-thread collector that folds SDL window events
// into it. The render thread receives a copy once per frame (inside the window
// snapshot); taking that copy restarts the per-frame amounts (mouse motion,
// wheel and key presses). A key tapped between two snapshots is down in the
// next one, so a tap shorter than a frame still counts. The collector is used by one thread only; `InputState` is a
// plain value with no references, so copying it is the whole hand-over.

#include <SDL2/SDL_events.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "tavik_input/key_translation.hpp"

namespace tavik_input {

inline constexpr std::string_view kWindowInputLogTarget = "tavik_window_input";

struct InputState {
  // Down at the snapshot, or pressed at some time since the one before.
  std::array<bool, kKeyCount> keys{};
  // How often each key went down since the previous snapshot (at most 255);
  // the window's repeats while a key is held are not presses.
  std::array<std::uint8_t, kKeyCount> key_presses{};
  // south, east, north, west, left shoulder, right shoulder, two unused slots,
  // select, start, mode, left stick, right stick, D-pad up, down, left, right
  std::array<bool, 17> gamepad_buttons{};
  std::array<float, 2> mouse_position{};
  std::array<float, 2> mouse_delta{};
  float mouse_wheel = 0.0F;
  // left x, left y, right x, right y, D-pad x, D-pad y, left trigger, right trigger
  std::array<float, 8> gamepad_axes{};
  // left, middle, right, back, forward
  std::array<bool, 5> mouse_buttons{};
  std::array<bool, 16> other_mouse_buttons{};

  bool key(InputKeyCode code) const { return keys[key_index(code)]; }
  std::uint32_t presses(InputKeyCode code) const { return key_presses[key_index(code)]; }
  bool operator==(const InputState&) const = default;
};

enum class TouchPhase : std::uint8_t { Started, Moved, Ended, Cancelled };

// A key event of the native window, waiting for the next snapshot.
struct RawKeyEvent {
  InputKeyCode code = kNoKey;
  bool pressed = false;
};

// The previous absolute pointer position of a remote-desktop session.
struct RemoteMotionState {
  std::optional<std::array<double, 2>> previous;
};

// Over a remote-desktop session the "relative" motion is really an absolute
// position: the answer is the scaled difference to the previous one (0 for the
// first). Outside such a session the held position is forgotten and the motion
// passes unchanged.
std::array<double, 2> adjust_remote_mouse_motion(std::array<double, 2> motion, RemoteMotionState& state,
                                                 bool remote_session);

class InputCollector {
 public:
  InputCollector() = default;

  // The size mouse positions are scaled to; the window's size when unset.
  void set_target_size(std::optional<std::pair<std::uint32_t, std::uint32_t>> size) { target_size_ = size; }

  // One SDL window event (keys, pointer, wheel, buttons, touch) with the
  // window's current inner size. Other events change nothing.
  void apply_window_event(const SDL_Event& event, std::array<float, 2> window_size);
  void apply_cursor_moved(std::array<double, 2> position, std::array<float, 2> window_size);
  void apply_key(InputKeyCode code, bool pressed);
  void apply_mouse_button(std::uint8_t sdl_button, bool pressed);
  void apply_wheel_lines(float dy) { state_.mouse_wheel += dy; }
  void apply_touch(std::uint64_t finger, TouchPhase phase, std::array<double, 2> location,
                   std::array<float, 2> window_size);
  // Relative mouse motion of the device.
  void apply_mouse_motion(std::array<double, 2> delta);

  // Applies the native window's pending key events (a pressed Escape also asks
  // the loop to end through `request_exit`), answers a copy of the state and
  // restarts the per-frame amounts.
  InputState take_snapshot(std::span<const RawKeyEvent> raw_keys, const std::function<void()>& request_exit);

  const InputState& state() const { return state_; }

 private:
  std::array<float, 2> transform(std::array<double, 2> position, std::array<float, 2> window_size) const;

  std::optional<std::pair<std::uint32_t, std::uint32_t>> target_size_;
  InputState state_;
  // Keys that went down since the last snapshot, whether or not still held.
  std::array<bool, kKeyCount> tapped_{};
};

}  // namespace tavik_input
