/*
 * Collects keyboard, mouse and touch input into one running `state_` and hands out copies of it.
 * SDL events enter through `apply_window_event`, which routes them to the smaller apply methods,
 * and raw key events join in `take_snapshot`. Held keys, buttons and the cursor position carry
 * over from one snapshot to the next, while press counts, motion and wheel start again from zero.
 * A key pressed and released between two snapshots is remembered in `tapped_`, so the next copy
 * still shows it.
 */
#include "tavik_input/input_state.hpp"

#include "tavik_foundation/log.hpp"

namespace tavik_input {

// In a remote session `motion` is treated as a position: the result is its distance from the
// previous call's value, times 0.1. Going from x = 100 to x = 150 gives 5. The first remote call
// has no previous value and gives zero, and a local call resets the state so that a later session
// does not start with a jump.
std::array<double, 2> adjust_remote_mouse_motion(std::array<double, 2> motion, RemoteMotionState& state,
                                                 bool remote_session) {
  if (!remote_session) {
    state.previous.reset();
    return motion;
  }
  const std::array<double, 2> previous = state.previous.value_or(motion);
  state.previous = motion;
  return {(motion[0] - previous[0]) * 0.1, (motion[1] - previous[1]) * 0.1};
}

// Scales a window position to the target size, or to the window's own size when no target is set:
// (400, 300) in an 800x600 window with a 1600x1200 target gives (800, 600). It divides by the
// window size, so callers must rule out zero first.
std::array<float, 2> InputCollector::transform(std::array<double, 2> position, std::array<float, 2> window_size) const {
  const std::array<float, 2> target = target_size_ ? std::array<float, 2>{static_cast<float>(target_size_->first),
                                                                          static_cast<float>(target_size_->second)}
                                                   : window_size;
  return {static_cast<float>(position[0]) / window_size[0] * target[0],
          static_cast<float>(position[1]) / window_size[1] * target[1]};
}

void InputCollector::apply_cursor_moved(std::array<double, 2> position, std::array<float, 2> window_size) {
  // A minimised window has no area to scale by; the last position stays.
  if (window_size[0] <= 0.0F || window_size[1] <= 0.0F) return;
  state_.mouse_position = transform(position, window_size);
}

// The press count and `tapped_` change only when the key was up before, so repeated key-downs of a
// held key count once. The count stops at 255. 'w' lands at index 119, and `kKeypadPlus` at 512 +
// 87 = 599.
void InputCollector::apply_key(InputKeyCode code, bool pressed) {
  if (code == kNoKey) return;
  const std::size_t index = key_index(code);
  if (pressed && !state_.keys[index]) {
    tapped_[index] = true;
    if (state_.key_presses[index] < 255) ++state_.key_presses[index];
  }
  state_.keys[index] = pressed;
}

void InputCollector::apply_mouse_button(std::uint8_t sdl_button, bool pressed) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: state_.mouse_buttons[0] = pressed; return;
    case SDL_BUTTON_MIDDLE: state_.mouse_buttons[1] = pressed; return;
    case SDL_BUTTON_RIGHT: state_.mouse_buttons[2] = pressed; return;
    case SDL_BUTTON_X1: state_.mouse_buttons[3] = pressed; return;
    case SDL_BUTTON_X2: state_.mouse_buttons[4] = pressed; return;
    default:
      // Further buttons are numbered from SDL_BUTTON_X2 + 1 into the 16 spare flags.
      if (sdl_button > SDL_BUTTON_X2 && sdl_button - SDL_BUTTON_X2 - 1 < 16) {
        // Button 6 goes to flag 0 and button 21 to flag 15; higher numbers are dropped.
        state_.other_mouse_buttons[static_cast<std::size_t>(sdl_button - SDL_BUTTON_X2 - 1)] = pressed;
      }
      return;
  }
}

// Maps touch onto mouse and keys: finger 0 moves the cursor with the right button held, and while
// it is down finger 1 holds 'w' and finger 2 holds 's'. The two keys exclude each other, and
// lifting either finger releases both. The keys are written directly, so they add nothing to press
// counts or `tapped_`.
void InputCollector::apply_touch(std::uint64_t finger, TouchPhase phase, std::array<double, 2> location,
                                 std::array<float, 2> window_size) {
  constexpr std::size_t kRight = 2;
  if (finger == 0) {
    if (window_size[0] <= 0.0F || window_size[1] <= 0.0F) return;
    const std::array<float, 2> position = transform(location, window_size);
    // The delta needs the old cursor position, so it is taken before `mouse_position` is
    // overwritten. A touch that starts or ends gives no motion.
    state_.mouse_delta = phase == TouchPhase::Moved ? std::array<float, 2>{position[0] - state_.mouse_position[0],
                                                                           position[1] - state_.mouse_position[1]}
                                                    : std::array<float, 2>{0.0F, 0.0F};
    state_.mouse_position = position;
    state_.mouse_buttons[kRight] = phase == TouchPhase::Started || phase == TouchPhase::Moved;
    return;
  }
  if ((finger != 1 && finger != 2) || !state_.mouse_buttons[kRight]) return;
  const std::size_t w = key_index('w');
  const std::size_t s = key_index('s');
  if (phase == TouchPhase::Started) {
    state_.keys[finger == 1 ? w : s] = true;
    state_.keys[finger == 1 ? s : w] = false;
  } else if (phase == TouchPhase::Ended) {
    state_.keys[w] = false;
    state_.keys[s] = false;
  }
}

void InputCollector::apply_mouse_motion(std::array<double, 2> delta) {
  state_.mouse_delta[0] += static_cast<float>(delta[0]);
  state_.mouse_delta[1] += static_cast<float>(delta[1]);
}

void InputCollector::apply_window_event(const SDL_Event& event, std::array<float, 2> window_size) {
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const bool pressed = event.type == SDL_KEYDOWN;
      const SDL_Scancode scancode = event.key.keysym.scancode;
      if (scancode == SDL_SCANCODE_UNKNOWN) {
        TAVIK_WARN(kWindowInputLogTarget, "Unidentified key {} was {}", static_cast<int>(event.key.keysym.sym),
                   pressed ? "Pressed" : "Released");
        return;
      }
      apply_key(translate_key_code(w3c_code_for_scancode(scancode)), pressed);
      return;
    }
    case SDL_MOUSEMOTION:
      // SDL can also report touches as mouse events. They are skipped here and in the wheel and
      // button cases, because the finger events below already handle them.
      if (event.motion.which == SDL_TOUCH_MOUSEID) return;
      apply_cursor_moved({static_cast<double>(event.motion.x), static_cast<double>(event.motion.y)}, window_size);
      return;
    case SDL_MOUSEWHEEL: {
      if (event.wheel.which == SDL_TOUCH_MOUSEID) return;
      // A flipped wheel reports its amounts with the opposite sign; this turns them back.
      const float direction = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0F : 1.0F;
      apply_wheel_lines(event.wheel.preciseY * direction);
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event.button.which == SDL_TOUCH_MOUSEID) return;
      apply_mouse_button(event.button.button, event.type == SDL_MOUSEBUTTONDOWN);
      return;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      const TouchPhase phase = event.type == SDL_FINGERDOWN ? TouchPhase::Started
                               : event.type == SDL_FINGERUP ? TouchPhase::Ended
                                                            : TouchPhase::Moved;
      // SDL reports finger positions normalised to the window.
      apply_touch(static_cast<std::uint64_t>(event.tfinger.fingerId), phase,
                  {static_cast<double>(event.tfinger.x) * window_size[0],
                   static_cast<double>(event.tfinger.y) * window_size[1]},
                  window_size);
      return;
    }
    default: return;
  }
}

// Raw keys are applied first so that they are part of this snapshot. The copy must be made before
// the per-frame fields are cleared, or their values would be lost.
InputState InputCollector::take_snapshot(std::span<const RawKeyEvent> raw_keys,
                                         const std::function<void()>& request_exit) {
  for (const RawKeyEvent& key : raw_keys) {
    if (key.code == kNoKey) continue;
    if (key.code == kKeyEscape && key.pressed && request_exit) request_exit();
    apply_key(key.code, key.pressed);
  }
  InputState copy = state_;
  // A 'w' that went down and up since the last snapshot reads as held in this copy and as released
  // in the next.
  for (std::size_t i = 0; i < copy.keys.size(); ++i) copy.keys[i] = copy.keys[i] || tapped_[i];
  tapped_ = {};
  state_.key_presses = {};
  state_.mouse_delta = {0.0F, 0.0F};
  state_.mouse_wheel = 0.0F;
  return copy;
}

}  // namespace tavik_input
