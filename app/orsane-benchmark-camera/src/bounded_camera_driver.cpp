/*
 * Steers a free camera from keyboard, mouse and gamepad while keeping it inside a box. On each
 * call, handle_input sets the rig's smoothing, scales speed by focal length and by the boost and
 * precision modes, then applies one move and one turn to the rig's drivers. The move is tested
 * against the box last, and a position outside it is replaced by the one from before the call,
 * while the turn is kept.
 */
#include "orsane_benchmark_camera/bounded_camera_driver.hpp"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "tavik_camera/rotation.hpp"
#include "tavik_camera/toggles.hpp"
#include "tavik_input/key_translation.hpp"

namespace orsane_benchmark_camera {

namespace {

constexpr float kDeadZone = 0.1F;
constexpr float kTurnScale = 0.005F;  // degrees per pointer unit at speed 1
constexpr float kStickTurnScale = 4.0F;
constexpr float kPitchLimit = 89.0F;
// Two full turns, so wrapping the yaw by it leaves the orientation unchanged.
constexpr float kYawWrap = 720.0F;
constexpr float kDegreesToRadians = 0.017453292F;
constexpr float kPrecisionSmoothing = 0.1F;

constexpr std::size_t kRightMouseButton = 2;
// Gamepad axes of `InputState`.
constexpr std::size_t kLeftStickX = 0, kLeftStickY = 1, kRightStickX = 2, kRightStickY = 3;
constexpr std::size_t kLeftTrigger = 6, kRightTrigger = 7;

// A number rather than a bool, so that opposite keys can be subtracted and cancel out.
float held(const tavik_input::InputState& state, const char* key) {
  return state.key(tavik_input::translate_key_code(key)) ? 1.0F : 0.0F;
}

// Outside the dead zone [-0.1, 0.1).
bool live(float value) { return value < -kDeadZone || value >= kDeadZone; }
// Outside the dead zone (-0.1, 0.1] (the right stick's vertical axis).
bool live_upper(float value) { return value <= -kDeadZone || value > kDeadZone; }

// The frame's turn in pointer units: the mouse while its right button is held, else the right stick.
glm::vec2 turn_input(const tavik_camera::CameraInput& input) {
  const tavik_input::InputState& state = input.current;
  // While the right button is held the mouse replaces the stick entirely; the two are not added.
  if (state.mouse_buttons[kRightMouseButton]) return {state.mouse_delta[0], state.mouse_delta[1]};
  if (!input.gamepad_present) return {0.0F, 0.0F};
  const float x = state.gamepad_axes[kRightStickX];
  const float y = state.gamepad_axes[kRightStickY];
  // Scaled to pointer units so that stick and mouse share one turn formula: x = 0.5 gives 2, and y
  // = 0.5 gives -2 because the vertical axis is flipped.
  return {live(x) ? kStickTurnScale * x : 0.0F, live_upper(y) ? -kStickTurnScale * y : 0.0F};
}

// Where the lens lies between the widest (0) and the longest (1) focal length.
float lens_position(float focal_length_mm) { return std::clamp((focal_length_mm - 8.0F) / 192.0F, 0.0F, 1.0F); }

}  // namespace

bool CameraBox::contains(const glm::vec3& point) const {
  for (int axis = 0; axis < 3; ++axis) {
    // Both bounds are inclusive. The negated form also puts a NaN coordinate outside, so
    // handle_input discards such a position.
    if (!(point[axis] >= min[axis] && point[axis] <= max[axis])) return false;
  }
  return true;
}

// As the lens gets longer the first speed falls from 6 to 1 and the second rises from 2 to 6. At
// 104 mm the position is 0.5, giving 3.5 and 4.
LensSpeeds lens_speeds(float focal_length_mm) {
  const float t = lens_position(focal_length_mm);
  return {6.0F - 5.0F * t, 2.0F + 4.0F * t};
}

// Builds a direction of length at most 1, with x to the right, y up and z forward. A stick axis
// outside its dead zone replaces the keys on that axis instead of adding to them.
glm::vec3 move_input(const tavik_camera::CameraInput& input) {
  const tavik_input::InputState& state = input.current;
  glm::vec3 move(held(state, "KeyD") - held(state, "KeyA"), held(state, "KeyE") - held(state, "KeyQ"),
                 held(state, "KeyW") - held(state, "KeyS"));
  if (input.gamepad_present) {
    const auto& axes = state.gamepad_axes;
    if (live(axes[kLeftStickX])) move.x = axes[kLeftStickX];
    if (live(axes[kLeftStickY])) move.z = axes[kLeftStickY];
    if (live(axes[kLeftTrigger]) || live(axes[kRightTrigger])) move.y = axes[kRightTrigger] - axes[kLeftTrigger];
  }
  const float length_squared = glm::dot(move, move);
  // Keeps diagonals from being faster: W and D together give (1, 0, 1), shortened to about 0.707
  // on both axes. Shorter vectors stay as they are, so a half-pushed stick still moves slowly.
  if (length_squared > 1.0F) move /= std::sqrt(length_squared);
  return move;
}

void BoundedCameraDriver::handle_input(tavik_camera::CameraController& controller,
                                       const tavik_camera::CameraInput& input, float delta_time) {
  namespace toggles = camera_driver_toggles;
  tavik_camera::CameraRig& rig = controller.rig;
  const bool precision = tavik_camera::kFineCameraControl.get();
  const bool boost = held(input.current, "Space") > 0.0F;

  // Must match free_camera_smoothing, which makes the same choice for its callers.
  const FreeCameraSmoothing smoothing =
      precision ? FreeCameraSmoothing{kPrecisionSmoothing, kPrecisionSmoothing}
                : FreeCameraSmoothing{toggles::kPositionSmoothing.get(), toggles::kRotationSmoothing.get()};
  if (settings_ != nullptr) *settings_ = smoothing;
  rig.smoothing = {smoothing.position, smoothing.rotation};

  LensSpeeds speeds = lens_speeds(controller.lens.focal_length);
  float move_factor = 1.0F;
  // The factors multiply when both modes are on: with the default toggles, 2.5 * 0.15 = 0.375.
  if (boost) move_factor *= toggles::kBoostMovementFactor.get();
  if (precision) move_factor *= toggles::kPrecisionMovementFactor.get();
  speeds.side *= move_factor;
  speeds.forward *= move_factor;

  const glm::vec3 move = move_input(input);
  const glm::vec3 step(move.x * speeds.side * delta_time, move.y * speeds.side * delta_time,
                       move.z * speeds.forward * delta_time);
  const glm::vec3 before = rig.position_driver.position;
  // The step is in camera space, so the rig's final orientation turns it into world space.
  rig.position_driver.position = before + rig.final_transform.rotation * step;

  float turn_speed = 6.0F - 5.0F * lens_position(controller.lens.focal_length);
  if (boost) turn_speed *= toggles::kBoostRotationFactor.get();
  if (precision) turn_speed *= toggles::kPrecisionRotationFactor.get();
  const glm::vec2 turn = turn_input(input);
  // At 8 mm the turn speed is 6, so 100 pointer units turn the camera by 100 * 6 * 0.005 = 3
  // degrees.
  float yaw_change = turn.x * turn_speed * kTurnScale;
  float pitch_change = turn.y * turn_speed * kTurnScale;

  glm::quat& rotation = rig.rotation_driver.rotation;
  const tavik_camera::YawPitchRoll angles = tavik_camera::CameraRotation::yaw_pitch_roll_degrees(rotation);
  if (angles.roll_degrees != 0.0F) {
    // Screen-horizontal input stays screen-horizontal on a rolled camera.
    const float roll = angles.roll_degrees * kDegreesToRadians;
    // Kept aside because yaw_change is overwritten before the pitch line needs the old value. With
    // a roll of 90 degrees, a yaw of 2 becomes a pitch of -2.
    const float yaw = yaw_change;
    yaw_change = yaw * std::cos(roll) + pitch_change * std::sin(roll);
    pitch_change = -yaw * std::sin(roll) + pitch_change * std::cos(roll);
  }
  // The pitch stops short of straight up and down, where yaw and roll would turn about the same
  // axis. fmod keeps the sign, so 730 wraps to 10 and -730 to -10.
  rotation = tavik_camera::CameraRotation::to_quat(
      {std::fmod(angles.yaw_degrees + yaw_change, kYawWrap),
       std::clamp(angles.pitch_degrees + pitch_change, -kPitchLimit, kPitchLimit), angles.roll_degrees});

  // The camera stops at the box rather than sliding along it.
  if (!box_.contains(rig.position_driver.position)) rig.position_driver.position = before;
}

}  // namespace orsane_benchmark_camera
