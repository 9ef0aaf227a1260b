/*
 * Merges polled SDL gamepad changes into the per-frame input state. `gamepad_init` builds the
 * tracker and, if allowed, its SDL backend; each `InputTracker::update` then shifts the current
 * frame to previous, takes the caller's new state and replays the backend's events through
 * `apply`. The backend reports changes only, so gamepad values must be carried from frame to
 * frame. One gamepad at a time is active, and events from others are ignored until it disconnects.
 */
#include "tavik_input/input_tracker.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <map>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"

namespace tavik_input {

TAVIK_FEATURE_TOGGLE(kGamepadsEnabled, "c9805807d9347561", true);

namespace {

// Index into `gamepad_buttons`. Slots 6 and 7 are left out because the triggers are reported as
// values, which `apply` stores in `gamepad_axes` 6 and 7; a button without a slot gives nullopt.
std::optional<std::size_t> button_slot(GamepadButton button) {
  switch (button) {
    case GamepadButton::South: return 0;
    case GamepadButton::East: return 1;
    case GamepadButton::North: return 2;
    case GamepadButton::West: return 3;
    case GamepadButton::LeftShoulder: return 4;
    case GamepadButton::RightShoulder: return 5;
    case GamepadButton::Select: return 8;
    case GamepadButton::Start: return 9;
    case GamepadButton::Mode: return 10;
    case GamepadButton::LeftStick: return 11;
    case GamepadButton::RightStick: return 12;
    case GamepadButton::DPadUp: return 13;
    case GamepadButton::DPadDown: return 14;
    case GamepadButton::DPadLeft: return 15;
    case GamepadButton::DPadRight: return 16;
    default: return std::nullopt;
  }
}

// Owns the opened controllers and one reference to SDL's game controller subsystem.
// `create_sdl_gamepad_backend` takes that reference before construction and the destructor gives
// it back, so an instance made any other way would release a reference it never took. Copying is
// disabled because two copies would close the same controllers.
class SdlGamepadBackend final : public GamepadBackend {
 public:
  SdlGamepadBackend() = default;
  ~SdlGamepadBackend() override {
    // Controllers are closed while the subsystem is still running.
    for (auto& [id, pad] : pads_) SDL_GameControllerClose(pad.controller);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }
  SdlGamepadBackend(const SdlGamepadBackend&) = delete;
  SdlGamepadBackend& operator=(const SdlGamepadBackend&) = delete;

  // Opens new controllers first, then polls the open ones, so a new pad's Connected event comes
  // before its first button and axis events, within the same call.
  std::vector<GamepadEvent> take_events() override {
    std::vector<GamepadEvent> events;
    SDL_GameControllerUpdate();
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
      if (SDL_IsGameController(index) == SDL_FALSE) continue;
      // Device indices shift as devices come and go, so pads are keyed by the instance id, which
      // stays the same while a device is connected.
      const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
      if (id < 0 || pads_.contains(id)) continue;
      SDL_GameController* controller = SDL_GameControllerOpen(index);
      // A controller that fails to open is not stored, so the next call tries it again.
      if (controller == nullptr) continue;
      // The stored state starts as all released and centred, so a button already held at
      // connection is reported as pressed by the first poll.
      pads_.emplace(id, Pad{controller, {}, {}});
      events.push_back({.gamepad = id, .kind = GamepadEvent::Kind::Connected});
    }
    for (auto it = pads_.begin(); it != pads_.end();) {
      auto& [id, pad] = *it;
      if (SDL_GameControllerGetAttached(pad.controller) == SDL_FALSE) {
        events.push_back({.gamepad = id, .kind = GamepadEvent::Kind::Disconnected});
        SDL_GameControllerClose(pad.controller);
        // Erasing invalidates the iterator, so the loop goes on from the one returned and skips
        // the increment below.
        it = pads_.erase(it);
        continue;
      }
      poll(id, pad, events);
      ++it;
    }
    return events;
  }

 private:
  // `buttons` and `axes` hold the values last reported, against which `poll` detects changes.
  struct Pad {
    SDL_GameController* controller;
    std::array<bool, SDL_CONTROLLER_BUTTON_MAX> buttons;
    std::array<float, SDL_CONTROLLER_AXIS_MAX> axes;
  };

  static GamepadButton map_button(int button) {
    switch (button) {
      case SDL_CONTROLLER_BUTTON_A: return GamepadButton::South;
      case SDL_CONTROLLER_BUTTON_B: return GamepadButton::East;
      case SDL_CONTROLLER_BUTTON_Y: return GamepadButton::North;
      case SDL_CONTROLLER_BUTTON_X: return GamepadButton::West;
      case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return GamepadButton::LeftShoulder;
      case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return GamepadButton::RightShoulder;
      case SDL_CONTROLLER_BUTTON_BACK: return GamepadButton::Select;
      case SDL_CONTROLLER_BUTTON_START: return GamepadButton::Start;
      case SDL_CONTROLLER_BUTTON_GUIDE: return GamepadButton::Mode;
      case SDL_CONTROLLER_BUTTON_LEFTSTICK: return GamepadButton::LeftStick;
      case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return GamepadButton::RightStick;
      case SDL_CONTROLLER_BUTTON_DPAD_UP: return GamepadButton::DPadUp;
      case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return GamepadButton::DPadDown;
      case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return GamepadButton::DPadLeft;
      case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return GamepadButton::DPadRight;
      // Buttons with no counterpart still produce events, but as Unknown, for which `button_slot`
      // has no slot, so the tracker drops them.
      default: return GamepadButton::Unknown;
    }
  }

  static void poll(SDL_JoystickID id, Pad& pad, std::vector<GamepadEvent>& events) {
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
      const bool down = SDL_GameControllerGetButton(pad.controller, static_cast<SDL_GameControllerButton>(b)) != 0;
      if (down == pad.buttons[static_cast<std::size_t>(b)]) continue;
      pad.buttons[static_cast<std::size_t>(b)] = down;
      events.push_back({.gamepad = id,
                        .kind = down ? GamepadEvent::Kind::ButtonPressed : GamepadEvent::Kind::ButtonReleased,
                        .button = map_button(b),
                        .value = down ? 1.0F : 0.0F});
    }
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
      const Sint16 raw = SDL_GameControllerGetAxis(pad.controller, static_cast<SDL_GameControllerAxis>(a));
      // A Sint16 reaches further down than up: -32768 / 32767 is slightly below -1, so it is
      // clamped, while 32767 gives exactly 1.
      const float value = std::max(-1.0F, static_cast<float>(raw) / 32767.0F);
      if (value == pad.axes[static_cast<std::size_t>(a)]) continue;
      pad.axes[static_cast<std::size_t>(a)] = value;
      if (a == SDL_CONTROLLER_AXIS_TRIGGERLEFT || a == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) {
        events.push_back(
            {.gamepad = id,
             .kind = GamepadEvent::Kind::ButtonChanged,
             .button = a == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? GamepadButton::LeftTrigger : GamepadButton::RightTrigger,
             .value = value});
        // SDL numbers the triggers 4 and 5, after the four stick axes. Leaving here keeps `a`
        // within the four entries of `kAxes`.
        continue;
      }
      static constexpr GamepadAxis kAxes[] = {GamepadAxis::LeftStickX, GamepadAxis::LeftStickY,
                                              GamepadAxis::RightStickX, GamepadAxis::RightStickY};
      events.push_back({.gamepad = id, .kind = GamepadEvent::Kind::AxisChanged, .axis = kAxes[a], .value = value});
    }
  }

  std::map<SDL_JoystickID, Pad> pads_;
};

}  // namespace

// Returns null and fills `error` when SDL cannot start the subsystem; `error` is untouched on
// success.
std::unique_ptr<GamepadBackend> create_sdl_gamepad_backend(std::string& error) {
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    error = SDL_GetError();
    return nullptr;
  }
  return std::make_unique<SdlGamepadBackend>();
}

void InputTracker::apply(const GamepadEvent& event) {
  using Kind = GamepadEvent::Kind;
  if (event.kind == Kind::Disconnected) {
    // Losing the active gamepad clears its buttons and axes, which would otherwise stay held
    // because no release events follow. Another gamepad's disconnect changes nothing.
    if (active_gamepad_ == event.gamepad) {
      active_gamepad_.reset();
      current_.gamepad_buttons = {};
      current_.gamepad_axes = {};
    }
    return;
  }
  // With no gamepad active, the sender of any event other than Disconnected takes over, so
  // Connected is enough to claim the place.
  if (!active_gamepad_) active_gamepad_ = event.gamepad;
  if (*active_gamepad_ != event.gamepad) return;
  switch (event.kind) {
    case Kind::ButtonPressed:
    case Kind::ButtonReleased:
      if (const auto slot = button_slot(event.button))
        current_.gamepad_buttons[*slot] = event.kind == Kind::ButtonPressed;
      return;
    case Kind::ButtonChanged:
      if (event.button == GamepadButton::LeftTrigger) current_.gamepad_axes[6] = event.value;
      if (event.button == GamepadButton::RightTrigger) current_.gamepad_axes[7] = event.value;
      return;
    case Kind::AxisChanged: {
      const auto axis = static_cast<std::size_t>(event.axis);
      // The first six axis values double as array indices. The limit keeps LeftZ (6) and RightZ
      // (7) out of the slots that hold the trigger values.
      if (axis <= static_cast<std::size_t>(GamepadAxis::DPadY)) current_.gamepad_axes[axis] = event.value;
      return;
    }
    default: return;
  }
}

void InputTracker::update(const InputState& state) {
  std::swap(current_, previous_);
  current_ = state;
  // `state` replaces the whole frame, so the gamepad part is restored from the previous one before
  // new events are applied. Without this, a held button would read as released after one frame.
  current_.gamepad_buttons = previous_.gamepad_buttons;
  current_.gamepad_axes = previous_.gamepad_axes;
  if (!backend_) return;
  for (const GamepadEvent& event : backend_->take_events()) apply(event);
}

InputTracker gamepad_init() {
  // The toggle is read here only, so changing it later does not affect an existing tracker.
  if (!kGamepadsEnabled.get()) return InputTracker(nullptr);
  std::string error;
  auto backend = create_sdl_gamepad_backend(error);
  if (!backend) TAVIK_WARN(kLogTarget, "Gamepad input is not supported on this platform: {}", error);
  return InputTracker(std::move(backend));
}

}  // namespace tavik_input
