// Gamepads through SDL's game-controller layer, driven by SDL virtual
// joysticks (no hardware needed), and the tracker's active-gamepad rules.

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "tavik_input/input_tracker.hpp"

namespace tavik_input {
namespace {

// A software joystick that SDL presents as a game controller. It needs the joystick subsystem
// running, which the fixture sets up. Values set through it reach the tracker at its next
// `update`, when the backend polls SDL.
class VirtualPad {
 public:
  VirtualPad() {
    index_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                       SDL_CONTROLLER_BUTTON_MAX, 0);
    // Setting virtual buttons and axes needs an open handle. If attaching or opening fails,
    // `joystick_` stays null and `ready` reports false.
    if (index_ >= 0) joystick_ = SDL_JoystickOpen(index_);
  }
  ~VirtualPad() { detach(); }
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  bool ready() const { return joystick_ != nullptr; }
  void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0); }
  void axis(SDL_GameControllerAxis a, Sint16 value) { SDL_JoystickSetVirtualAxis(joystick_, a, value); }
  // May be called more than once: the destructor calls it again after a test has already detached
  // the pad.
  void detach() {
    if (joystick_ == nullptr) return;
    // The id is read while the handle is still open, then used to find the device again, since its
    // index may have changed since it was attached.
    const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }
  }

 private:
  int index_ = -1;
  SDL_Joystick* joystick_ = nullptr;
};

class GamepadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The toggle is global and one test switches it off, so it is set again before each test.
    kGamepadsEnabled.set(true);
    // SDL counts subsystem starts, so this reference keeps joysticks available even in the test
    // where no backend starts them.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  }
  void TearDown() override { SDL_QuitSubSystem(SDL_INIT_JOYSTICK); }
};

// Follows one pad through connecting, pressing, holding, releasing and detaching, and checks the
// current and previous frames along the way.
TEST_F(GamepadTest, AVirtualControllerDrivesButtonsSticksAndTriggers) {
  InputTracker tracker = gamepad_init();
  ASSERT_TRUE(tracker.has_gamepad_backend());
  VirtualPad pad;
  ASSERT_TRUE(pad.ready()) << SDL_GetError();

  tracker.update({});  // connects it
  pad.button(SDL_CONTROLLER_BUTTON_A, true);
  pad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
  // The lowest raw value checks the clamp: it must arrive as -1 and not slightly below.
  pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
  pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  tracker.update({});
  const InputState& now = tracker.current();
  EXPECT_TRUE(now.gamepad_buttons[0]);
  EXPECT_TRUE(now.gamepad_buttons[16]);
  EXPECT_FLOAT_EQ(now.gamepad_axes[0], 1.0F);
  EXPECT_FLOAT_EQ(now.gamepad_axes[3], -1.0F);
  EXPECT_FLOAT_EQ(now.gamepad_axes[7], 1.0F);
  // Triggers report only values; their button slots stay unused.
  EXPECT_FALSE(now.gamepad_buttons[6]);
  EXPECT_FALSE(now.gamepad_buttons[7]);

  // Held across a frame with no change: in current and previous alike.
  tracker.update({});
  EXPECT_TRUE(tracker.current().gamepad_buttons[0]);
  EXPECT_TRUE(tracker.previous().gamepad_buttons[0]);

  pad.button(SDL_CONTROLLER_BUTTON_A, false);
  tracker.update({});
  EXPECT_FALSE(tracker.current().gamepad_buttons[0]);
  // Down in the previous frame and up in the current one is how a release shows to users of the
  // tracker.
  EXPECT_TRUE(tracker.previous().gamepad_buttons[0]);

  // Detached with the right D-pad button and the axes still set, so the checks below show that the
  // tracker itself clears them.
  pad.detach();
  tracker.update({});
  EXPECT_FALSE(tracker.active_gamepad().has_value());
  EXPECT_EQ(tracker.current().gamepad_axes, (std::array<float, 8>{}));
  EXPECT_FALSE(tracker.current().gamepad_buttons[16]);
}

TEST_F(GamepadTest, GamepadsSwitchedOffLeaveTheGamepadStateCleared) {
  // Must come before `gamepad_init`, which reads the toggle once.
  kGamepadsEnabled.set(false);
  InputTracker tracker = gamepad_init();
  EXPECT_FALSE(tracker.has_gamepad_backend());
  VirtualPad pad;
  ASSERT_TRUE(pad.ready());
  pad.button(SDL_CONTROLLER_BUTTON_A, true);
  tracker.update({});
  tracker.update({});
  EXPECT_FALSE(tracker.current().gamepad_buttons[0]);
}

// Plays back prepared events, one inner vector per `update`, and reports nothing once they run
// out. It does not own `frames`, which must outlive the tracker.
class ScriptedBackend final : public GamepadBackend {
 public:
  explicit ScriptedBackend(std::vector<std::vector<GamepadEvent>>* frames) : frames_(frames) {}
  std::vector<GamepadEvent> take_events() override {
    if (frames_->empty()) return {};
    auto events = std::move(frames_->front());
    frames_->erase(frames_->begin());
    return events;
  }

 private:
  std::vector<std::vector<GamepadEvent>>* frames_;
};

// In the first frame gamepad 1 becomes active and the press from 2 is ignored. In the second, the
// disconnect of 2 leaves 1 untouched. In the third, 1 disconnects and its buttons are cleared,
// then the axis event from 2 makes that gamepad active within the same update.
TEST(InputTrackerTest, OnlyTheFirstActiveGamepadCountsUntilItDisconnects) {
  using Kind = GamepadEvent::Kind;
  std::vector<std::vector<GamepadEvent>> frames{
      {{.gamepad = 1, .kind = Kind::ButtonPressed, .button = GamepadButton::North},
       {.gamepad = 2, .kind = Kind::ButtonPressed, .button = GamepadButton::South}},
      {{.gamepad = 2, .kind = Kind::Disconnected}},
      {{.gamepad = 1, .kind = Kind::Disconnected},
       {.gamepad = 2, .kind = Kind::AxisChanged, .axis = GamepadAxis::DPadY, .value = -1.0F}},
  };
  InputTracker tracker(std::make_unique<ScriptedBackend>(&frames));
  tracker.update({});
  EXPECT_TRUE(tracker.current().gamepad_buttons[2]);
  EXPECT_FALSE(tracker.current().gamepad_buttons[0]);
  tracker.update({});
  EXPECT_EQ(tracker.active_gamepad(), 1);
  EXPECT_TRUE(tracker.current().gamepad_buttons[2]);
  tracker.update({});
  EXPECT_EQ(tracker.active_gamepad(), 2);
  EXPECT_FALSE(tracker.current().gamepad_buttons[2]);
  // DPadY has the enum value 5, which is also its slot in `gamepad_axes`.
  EXPECT_EQ(tracker.current().gamepad_axes[5], -1.0F);
}

}  // namespace
}  // namespace tavik_input
