/*
 * Builds a running camera from a description, feeds it input and advances it each step. Drivers
 * write target poses into the rig's position_driver and rotation_driver, and CameraRig::update
 * then eases final_transform toward them at the rate set in rig.smoothing. The accessors and
 * rotation helpers of Camera work on the targets, while recording and to_description read the
 * smoothed final_transform, so the two can differ while the camera is in motion. Limits and speeds
 * come from feature toggles: the ISO limits are read again on every update, the fly look
 * sensitivity and boost speed once at creation.
 */
#include "tavik_camera/controller.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>

#include "tavik_camera/toggles.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_input/key_translation.hpp"
#include "tavik_model_streamer/model_streamer.hpp"

namespace tavik_camera {

namespace {

constexpr float kDegreesToRadians = 0.017453292F;
constexpr float kDefaultAspectRatio = 1.7777778F;
constexpr float kDefaultSensorWidth = 23.76F;
constexpr float kDefaultFovDegrees = 45.0F;
// Short of 90 degrees, because straight up or down yaw and roll turn about one axis and can't be
// told apart when a quaternion is split into angles. The same limit bounds roll.
constexpr float kPitchLimit = 89.0F;

// Mouse buttons of `InputState`: left, middle, right; gamepad buttons: left
// and right shoulder.
constexpr std::size_t kDragButton = 0;
constexpr std::size_t kPanButton = 1;
constexpr std::size_t kFlyMouseButton = 2;
constexpr std::size_t kFlyGamepadButton = 4;
constexpr std::size_t kBoostGamepadButton = 5;

// A number rather than a bool, so opposite keys can be subtracted: D and A held together give 1 -
// 1 = 0.
float held(const tavik_input::InputState& state, const char* key) {
  return state.key(tavik_input::translate_key_code(key)) ? 1.0F : 0.0F;
}

// The camera looks along its local +Z. This uses the target rotation, not the smoothed one.
glm::vec3 forward_of(const CameraRig& rig) { return rig.rotation_driver.rotation * glm::vec3(0.0F, 0.0F, 1.0F); }

void move(CameraRig& rig, const glm::vec3& offset) { rig.position_driver.position += offset; }

// A look-at rotation depends on where the camera stands, so the position must be settled before
// this is called.
glm::quat rotation_of(const CameraRotation& rotation, const glm::vec3& position) {
  if (const auto* angles = std::get_if<YawPitchRoll>(&rotation.value)) return CameraRotation::to_quat(*angles);
  if (const auto* look_at = std::get_if<CameraRotation::LookAt>(&rotation.value)) {
    return look_at_rotation(position, look_at->target);
  }
  return std::get<CameraRotation::Quat>(rotation.value).rotation;
}

CameraLens default_lens(float aspect_ratio, float fov_degrees) {
  CameraLens lens;
  lens.sensor = CameraSensor::variable_aspect(kDefaultSensorWidth, aspect_ratio);
  lens.f_stop = 1.4F;
  lens.shutter_time = 0.033F;
  lens.target_iso = 3200.0F;
  lens.min_iso = kMinIso.get();
  lens.max_iso = kMaxIso.get();
  // Inverse of vertical_fov_degrees. The sensor height is width / aspect: 23.76 / 1.7777778 =
  // 13.365, and at 45 degrees the focal length is 13.365 / (2 * tan(22.5°)) = 16.13.
  lens.focal_length = (kDefaultSensorWidth / aspect_ratio) / (2.0F * std::tan(fov_degrees * kDegreesToRadians * 0.5F));
  lens.focus_distance = 1.0F;
  return lens;
}

// True only on the frame the key goes down; a key that stays held counts once.
bool pressed_this_frame(const CameraInput& input, const char* key) {
  const tavik_input::InputKeyCode code = tavik_input::translate_key_code(key);
  return input.current.key(code) && !input.previous.key(code);
}

}  // namespace

// Builds a basis with Y as world up and stores right, up and forward as matrix columns. A target
// at (0, 0, 5) seen from the origin gives forward (0, 0, 1), right (1, 0, 0) and up (0, 1, 0),
// which is the identity rotation.
glm::quat look_at_rotation(const glm::vec3& position, const glm::vec3& target) {
  const glm::vec3 direction = target - position;
  const float length = glm::length(direction);
  // Written as a negated comparison so that a NaN length is caught too, along with coinciding
  // points and overflow to infinity.
  if (!(length > 1e-6F) || !std::isfinite(length)) return glm::quat(1.0F, 0.0F, 0.0F, 0.0F);
  const glm::vec3 forward = direction / length;
  const glm::vec3 right_unnormalised = glm::cross(glm::vec3(0.0F, 1.0F, 0.0F), forward);
  const float right_length = glm::length(right_unnormalised);
  // Looking straight along Y makes the cross product vanish, so there is no right axis to
  // normalise; the identity is returned instead.
  if (!(right_length > 1e-6F)) return glm::quat(1.0F, 0.0F, 0.0F, 0.0F);
  const glm::vec3 right = right_unnormalised / right_length;
  const glm::vec3 up = glm::cross(forward, right);
  return glm::normalize(glm::quat_cast(glm::mat3(right, up, forward)));
}

// Each of position, rotation and field of view is taken from its toggle first, then the
// description, then a default. The toggles for these three count only when allow_toggle_overrides
// is set.
CameraController Camera::from_description(const CameraDescription& d) {
  const bool overrides = d.allow_toggle_overrides;

  glm::vec3 position(0.0F, 120.0F, tavik_model_streamer::kCoordinateConversion.get() ? -220.0F : 220.0F);
  const std::optional<InitialPosition> position_toggle = overrides ? kCameraInitialPosition.get() : std::nullopt;
  if (position_toggle) {
    position = position_toggle->position;
  } else if (d.position) {
    position = *d.position;
  }

  CameraRotation rotation{CameraRotation::LookAt{glm::vec3(0.0F)}};
  const std::optional<CameraRotation> rotation_toggle = overrides ? kCameraInitialRotation.get() : std::nullopt;
  if (rotation_toggle) {
    rotation = *rotation_toggle;
  } else if (d.rotation) {
    rotation = *d.rotation;
  }

  std::optional<float> fov = d.vertical_fov_degrees;
  if (overrides) {
    if (const std::optional<float> fov_toggle = kVerticalFovOverride.get()) fov = fov_toggle;
  }
  const float aspect_ratio = d.aspect_ratio.value_or(kDefaultAspectRatio);

  CameraController controller;
  // A lens in the description is used whole; the field of view, even one from a toggle, and the
  // aspect ratio matter only when the default lens is built.
  controller.lens = d.lens ? *d.lens : default_lens(aspect_ratio, fov.value_or(kDefaultFovDegrees));
  controller.rig.position_driver.position = position;
  controller.rig.rotation_driver.rotation = rotation_of(rotation, position);
  controller.rig.smoothing = {0.2F, 0.2F};
  // The first update of a rig copies the targets straight into final_transform and ignores the
  // time step, so the camera starts at its pose instead of gliding there.
  controller.rig.update(1.0F / 60.0F);
  controller.free_fly_params.look_sensitivity = kFreeFlyLookSensitivity.get();
  controller.free_fly_params.boost_speed = kFreeFlyBoostSpeed.get();
  return controller;
}

// Fields not set here keep their values from base. As the lens is filled in, from_description
// would take it as it is and not derive one from the field of view.
CameraDescription Camera::to_description(const CameraController& controller, const CameraDescription& base) {
  CameraDescription description = base;
  description.position = controller.rig.final_transform.position;
  description.rotation = CameraRotation{CameraRotation::Quat{controller.rig.final_transform.rotation}};
  description.vertical_fov_degrees = tavik_camera::vertical_fov_degrees(controller.lens);
  description.aspect_ratio = controller.lens.sensor.aspect_ratio();
  description.lens = controller.lens;
  return description;
}

void Camera::handle_input(CameraController& controller, CameraDriver& driver, const CameraInput& input,
                          float delta_time) {
  driver.handle_input(controller, input, delta_time);
  // The interface's claim on the keyboard holds back only the recording; the driver has already
  // had the input by now. The recorded pose is the smoothed one.
  if (kEnableCameraRecordingButton.get() && pressed_this_frame(input, "KeyK") && !input.interface_wants_keyboard) {
    const CameraRig::FinalTransform& pose = controller.rig.final_transform;
    TAVIK_INFO(kLogTarget, "Recording camera position (Vec3({}, {}, {}), Quat({}, {}, {}, {}))", pose.position.x,
               pose.position.y, pose.position.z, pose.rotation.x, pose.rotation.y, pose.rotation.z, pose.rotation.w);
    controller.recorded_keys.push_back({pose.position, pose.rotation});
  }
}

// The driver runs first so the rig follows this step's targets rather than the previous ones. A
// fixed time step replaces delta_time for the rig's smoothing only; the driver still gets the real
// one.
void Camera::update(CameraController& controller, CameraDriver& driver, float delta_time) {
  driver.apply(controller, delta_time);
  controller.rig.update(kFixedCameraTimeStep.get().value_or(delta_time));
  controller.lens.min_iso = kMinIso.get();
  controller.lens.max_iso = kMaxIso.get();
}

glm::vec3 Camera::position(const CameraController& controller) { return controller.rig.position_driver.position; }

// Splits the target into angles, adds the deltas and rebuilds it, leaving roll as it was. Pitch
// stops at the limit: 80 + 20 gives 89, not 100.
void Camera::rotate_yaw_pitch(CameraController& controller, float yaw_delta_degrees, float pitch_delta_degrees) {
  glm::quat& rotation = controller.rig.rotation_driver.rotation;
  const YawPitchRoll angles = CameraRotation::yaw_pitch_roll_degrees(rotation);
  rotation = CameraRotation::to_quat({std::fmod(angles.yaw_degrees + yaw_delta_degrees, 720.0F),
                                      std::clamp(angles.pitch_degrees + pitch_delta_degrees, -kPitchLimit, kPitchLimit),
                                      angles.roll_degrees});
}

float Camera::roll_degrees(const CameraController& controller) {
  return CameraRotation::yaw_pitch_roll_degrees(controller.rig.rotation_driver.rotation).roll_degrees;
}

void Camera::set_roll_degrees(CameraController& controller, float roll) {
  glm::quat& rotation = controller.rig.rotation_driver.rotation;
  YawPitchRoll angles = CameraRotation::yaw_pitch_roll_degrees(rotation);
  angles.roll_degrees = std::clamp(roll, -kPitchLimit, kPitchLimit);
  rotation = CameraRotation::to_quat(angles);
}

// Moves only the targets; the rig catches up in Camera::update. The mouse modes exclude each
// other, with drag before pan before fly, while gamepad sticks add to whichever is active.
void FreeFlyDriver::handle_input(CameraController& controller, const CameraInput& input, float delta_time) {
  FreeFlyParams& params = controller.free_fly_params;
  CameraRig& rig = controller.rig;
  const tavik_input::InputState& state = input.current;

  const bool boost = held(state, "ShiftLeft") > 0.0F || held(state, "ShiftRight") > 0.0F ||
                     (input.gamepad_present && state.gamepad_buttons[kBoostGamepadButton]);
  float speed = kFreeFlySpeed.get();
  if (boost) {
    // During a boost the wheel changes the boost speed instead of moving the camera. The new speed
    // is kept in the params for later boosts, and the floor keeps it positive.
    params.boost_speed = std::max(params.boost_speed + state.mouse_wheel * params.wheel_speed_step, 0.01F);
    speed = params.boost_speed;
  }
  const float scale = kFineCameraControl.get() ? 0.1F : 1.0F;
  const float w = scale * delta_time * speed;
  const glm::vec3 keys(held(state, "KeyD") - held(state, "KeyA"), held(state, "KeyE") - held(state, "KeyQ"),
                       held(state, "KeyW") - held(state, "KeyS"));

  if (!boost && state.mouse_wheel != 0.0F) {
    // Not scaled by delta_time, since a wheel step is a distance and not a rate.
    move(rig, forward_of(rig) * (state.mouse_wheel * params.wheel_forward_step) * speed * scale);
  }

  const float dx = state.mouse_delta[0];
  const float dy = state.mouse_delta[1];
  const bool fly =
      state.mouse_buttons[kFlyMouseButton] || (input.gamepad_present && state.gamepad_buttons[kFlyGamepadButton]);
  if (state.mouse_buttons[kDragButton]) {
    // Vertical mouse movement drives the camera forward or back here, so only yaw turns. The move
    // comes first and follows the heading from before the turn.
    move(rig, forward_of(rig) * (dy * params.drag_forward_speed) * w);
    Camera::rotate_yaw_pitch(controller, dx * params.look_sensitivity * scale, 0.0F);
  } else if (state.mouse_buttons[kPanButton]) {
    move(rig, rig.rotation_driver.rotation *
                  glm::vec3(dx * params.pan_speed * scale, -dy * params.pan_speed * scale, 0.0F) * w);
  } else if (fly) {
    const float length = glm::length(keys);
    // Keeps diagonals from being faster: W and D give a length of 1.414, scaled back to 1. Shorter
    // vectors pass unchanged, which also avoids dividing by zero when no key is held.
    const glm::vec3 k = length > 1.0F ? keys / length : keys;
    move(rig, rig.rotation_driver.rotation * k * w);
    Camera::rotate_yaw_pitch(controller, dx * params.look_sensitivity * scale, dy * params.look_sensitivity * scale);
  }

  if (input.gamepad_present) {
    const auto& axes = state.gamepad_axes;
    move(rig, rig.rotation_driver.rotation * glm::vec3(axes[0], 0.0F, axes[1]) * w);
    Camera::rotate_yaw_pitch(controller, axes[2] * params.look_sensitivity * scale * 10.0F,
                             -axes[3] * params.look_sensitivity * scale * 10.0F);
  }

  // Set on every call, so the zero smoothing left by AnimationPoseDriver doesn't outlast a switch
  // to this driver.
  rig.smoothing = {params.position_smoothness, params.rotation_smoothness};
}

void AnimationPoseDriver::apply(CameraController& controller, float /*delta_time*/) {
  const glm::vec3 y = glm::normalize(glm::vec3(pose_.y_axis));
  const glm::vec3 z = glm::normalize(glm::vec3(pose_.z_axis));
  glm::vec3 x = glm::normalize(glm::vec3(pose_.x_axis));
  // A quaternion can't hold a mirrored basis, so a left-handed one gets its x axis flipped. With y
  // and z on their own axes and x = (-1, 0, 0), the dot product is -1 and x becomes (1, 0, 0).
  if (glm::dot(glm::cross(y, z), x) < 0.0F) {
    x = -x;
  }
  CameraRig& rig = controller.rig;
  rig.position_driver.position = pose_.translation;
  rig.rotation_driver.rotation = glm::normalize(glm::quat_cast(glm::mat3(x, y, z)));
  // Zero smoothness makes the rig land on the target in one update, even when the time step is
  // zero.
  rig.smoothing = {0.0F, 0.0F};
  if (pose_.has_lens != 0) {
    controller.lens.focal_length = pose_.focal_length;
    controller.lens.f_stop = pose_.f_stop;
    controller.lens.focus_distance = pose_.focus_distance;
  }
}

}  // namespace tavik_camera
