#pragma once
// The render thread's view of input: the current and the previous frame's
// `InputState` (a change within a frame is the difference of the two), with the
// events of one active gamepad merged in. Gamepads come from SDL's game
// controller layer, polled on each update. Used by the render thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_input/input_state.hpp"

namespace tavik_input {

inline constexpr std::string_view kLogTarget = "tavik_input";

// c9805807d9347561, retail true: whether gamepads are used at all.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kGamepadsEnabled;

enum class GamepadButton : std::uint8_t {
  South,
  East,
  North,
  West,
  LeftShoulder,
  RightShoulder,
  LeftTrigger,
  RightTrigger,
  Select,
  Start,
  Mode,
  LeftStick,
  RightStick,
  DPadUp,
  DPadDown,
  DPadLeft,
  DPadRight,
  C,
  Z,
  Unknown,
};
enum class GamepadAxis : std::uint8_t {
  LeftStickX,
  LeftStickY,
  RightStickX,
  RightStickY,
  DPadX,
  DPadY,
  LeftZ,
  RightZ,
  Unknown
};

struct GamepadEvent {
  enum class Kind : std::uint8_t {
    ButtonPressed,
    ButtonRepeated,
    ButtonReleased,
    ButtonChanged,
    AxisChanged,
    Connected,
    Disconnected,
    Dropped,
    ForceFeedbackDone,
  };
  std::int64_t gamepad = 0;
  Kind kind = Kind::Connected;
  GamepadButton button = GamepadButton::Unknown;
  GamepadAxis axis = GamepadAxis::Unknown;
  float value = 0.0F;
};

class GamepadBackend {
 public:
  virtual ~GamepadBackend() = default;
  // Every event since the last call, oldest first.
  virtual std::vector<GamepadEvent> take_events() = 0;
};

// SDL's game controllers; each call of `take_events` updates them and reports
// what changed. Sticks are in [-1, 1] (y down), triggers in [0, 1].
std::unique_ptr<GamepadBackend> create_sdl_gamepad_backend(std::string& error);

class InputTracker {
 public:
  explicit InputTracker(std::unique_ptr<GamepadBackend> backend) : backend_(std::move(backend)) {}

  void update(const InputState& state);
  const InputState& current() const { return current_; }
  const InputState& previous() const { return previous_; }
  bool has_gamepad_backend() const { return backend_ != nullptr; }
  std::optional<std::int64_t> active_gamepad() const { return active_gamepad_; }

 private:
  void apply(const GamepadEvent& event);

  std::optional<std::int64_t> active_gamepad_;
  std::unique_ptr<GamepadBackend> backend_;
  InputState current_;
  InputState previous_;
};

// The tracker with SDL gamepads when the toggle allows them; without a back
// end (and a warning) when the platform has none.
InputTracker gamepad_init();

}  // namespace tavik_input
