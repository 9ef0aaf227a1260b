/*
 * Decides each frame whether the gamepad or the pointer drives the interface, and turns scroll
 * amounts into input events. `begin_frame` settles the mode from the frame's events and the
 * gamepad state, and `end_frame` records the focus and scroll target that a later `scroll` aims
 * at. The remembered pointer ties them together: `scroll` sets it and `begin_frame` ignores moves
 * to it. The resolution list for the settings is built here too.
 */
#include "orsane_frame/controller_navigation.hpp"

#include <orsane_core/toggles.hpp>

#include <algorithm>
#include <cmath>

namespace orsane_frame {

bool is_pointer_activity(const InputEvent& event) {
  switch (event.kind) {
    case InputEvent::Kind::PointerMoved:
    case InputEvent::Kind::PointerButton:
    case InputEvent::Kind::TouchBegin:
    case InputEvent::Kind::TouchMove:
    case InputEvent::Kind::TouchEnd: return true;
    default: return false;
  }
}

// Only the buttons of `previous` are carried over, as the reference for detecting new presses.
// They are copied before the null check, so a missing controller still yields them.
GamepadState read_gamepad(SDL_GameController* controller, const GamepadState& previous) {
  GamepadState state;
  state.previous_buttons = previous.buttons;
  if (controller == nullptr) return state;
  state.present = true;
  for (std::size_t button = 0; button < kGamepadButtons; ++button) {
    state.buttons[button] = SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(button)) != 0;
  }
  for (std::size_t axis = 0; axis < SDL_CONTROLLER_AXIS_MAX && axis < kGamepadAxes; ++axis) {
    const Sint16 raw = SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(axis));
    // The raw range -32768 to 32767 becomes -1.0 to just under 1.0.
    state.axes[axis] = static_cast<float>(raw) / 32768.0f;
  }
  return state;
}

// Queues one PointerGone per stretch of active navigation. Pointer activity in the same events
// postpones it to a later call, and leaving the mode re-arms it.
void ControllerNavigation::announce_pointer_gone(std::vector<InputEvent>& raw_events) {
  if (!active) {
    pointer_gone_sent = false;
    return;
  }
  if (pointer_gone_sent) return;
  if (std::ranges::any_of(raw_events, is_pointer_activity)) return;
  raw_events.push_back({InputEvent::Kind::PointerGone, {}, false});
  pointer_gone_sent = true;
}

void ControllerNavigation::begin_frame(const GamepadState& gamepad, NavigationFrame& frame, bool enabled) {
  back_requested = false;
  // The events that decide the mode are those the frame brought, not the Escape added here.
  bool pointer_active = false;
  for (const InputEvent& event : frame.events) {
    if (!is_pointer_activity(event)) continue;
    // `scroll` queues a move to this position itself. Counting that move as the user's would
    // switch navigation off in the middle of scrolling, so an exact match is skipped.
    if (remembered_pointer && event.kind == InputEvent::Kind::PointerMoved && event.position == *remembered_pointer) {
      continue;
    }
    pointer_active = true;
  }
  // The back button works whether or not navigation is active. It becomes an Escape key when the
  // frame has a target for it, otherwise a request that lasts until the next call.
  if (enabled && gamepad.present && gamepad.newly_pressed(kBackButton)) {
    if (frame.escape_has_target) {
      frame.events.push_back({InputEvent::Kind::Key, {}, true});
    } else {
      back_requested = true;
    }
  }
  // Pointer activity beats gamepad input of the same frame. With neither, the mode stays as it
  // was.
  if (!enabled) {
    active = false;
  } else if (pointer_active) {
    active = false;
  } else if (gamepad.present) {
    bool gamepad_active = false;
    for (std::size_t button = 0; button < kGamepadButtons; ++button) gamepad_active |= gamepad.newly_pressed(button);
    // The deflection must exceed half: a raw 16384 gives exactly 0.5 and does not count, 16385
    // does.
    for (float axis : gamepad.axes) gamepad_active |= std::abs(axis) > 0.5f;
    if (gamepad_active) active = true;
  }
  frame.published_active = active;
  // Non-zero only in the frame where the focus moves to another item; losing the focus publishes 0
  // as well.
  frame.published_newly_focused = frame.focused_item != last_focused ? frame.focused_item : 0;
  last_focused = frame.focused_item;
}

void ControllerNavigation::hide_cursor(NavigationFrame& frame) const {
  if (active) frame.cursor_hidden = true;
}

void ControllerNavigation::end_frame(const NavigationFrame& frame) {
  has_focus = frame.focused_item != 0;
  scroll_target = frame.stored_scroll_target;
  focus_centre.reset();
  if (has_focus && frame.focused_rect) {
    const Rect2& r = *frame.focused_rect;
    // An empty or inverted rectangle gives no centre. One from (100, 40) to (300, 80) gives (200,
    // 60).
    if (r.max.x > r.min.x && r.max.y > r.min.y) {
      focus_centre = Vec2{(r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f};
    }
  }
}

// The first call returns zero, having nothing to measure from. The upper clamp keeps a long pause
// between calls from causing one huge scroll step.
std::chrono::nanoseconds ControllerNavigation::scroll_interval(std::chrono::steady_clock::time_point now) {
  std::chrono::nanoseconds elapsed{0};
  if (last_scroll_call_)
    elapsed = std::clamp<std::chrono::nanoseconds>(now - *last_scroll_call_, {}, kMaxScrollInterval);
  last_scroll_call_ = now;
  return elapsed;
}

void ControllerNavigation::scroll(Vec2 amount, NavigationFrame& frame) {
  if (amount.x != 0.0f || amount.y != 0.0f) {
    if (active) {
      Vec2 position{};
      if (remembered_pointer) {
        position = *remembered_pointer;
      } else if (scroll_target) {
        position = *scroll_target;
      } else if (focus_centre) {
        position = *focus_centre;
      } else if (frame.screen_rect) {
        position = {(frame.screen_rect->min.x + frame.screen_rect->max.x) * 0.5f,
                    (frame.screen_rect->min.y + frame.screen_rect->max.y) * 0.5f};
      }
      // The move goes in ahead of the scroll event, so that the pointer is already in place when
      // the scroll is handled. Remembering it keeps later scrolls at the same spot even if the
      // focus changes.
      frame.events.push_back({InputEvent::Kind::PointerMoved, position, false});
      remembered_pointer = position;
    }
    frame.events.push_back({InputEvent::Kind::Scroll, amount, false});
    return;
  }
  // A zero amount ends the scroll. Only the first one after scrolling can queue PointerGone, since
  // the position is then forgotten.
  const bool was_set = remembered_pointer.has_value();
  remembered_pointer.reset();
  if (was_set && active) frame.events.push_back({InputEvent::Kind::PointerGone, {}, false});
}

// Standard resolutions are kept unless `bound` orders before them, so one equal to it stays. The
// configured resolution is listed even when it lies beyond the bound.
std::vector<Resolution> resolution_options(Resolution configured, Resolution bound) {
  std::vector<Resolution> options{configured};
  for (const Resolution& standard : kStandardResolutions) {
    if (!(bound < standard)) options.push_back(standard);
  }
  options.push_back(configured);
  // `unique` drops only neighbouring duplicates, so the sort has to come first.
  std::ranges::sort(options);
  const auto [first, last] = std::ranges::unique(options);
  options.erase(first, last);
  return options;
}

void refresh_resolution_options(std::vector<Resolution>& options, Resolution configured, Resolution bound) {
  // With this toggle on, the existing list is left untouched.
  if (orsane_core::toggles::kCompactInterface.get()) return;
  options = resolution_options(configured, bound);
}

}  // namespace orsane_frame
