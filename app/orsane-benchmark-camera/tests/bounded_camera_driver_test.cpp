/*
 * Runs one table of cases through a single call of the driver and compares where the camera ends
 * and which way it faces. Each case sets the lens, the held inputs, the box and the two rotations,
 * and the loop builds a new controller, input and driver from them. The position driver's position
 * is compared with the expected step, and the rotation driver's orientation with the expected
 * angles. The precision toggle is shared by the whole process, so the loop sets it for each case
 * and the test clears it at the end.
 */
#include "orsane_benchmark_camera/bounded_camera_driver.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include <initializer_list>
#include <string>
#include <utility>

#include "tavik_camera/rotation.hpp"
#include "tavik_camera/toggles.hpp"
#include "tavik_input/key_translation.hpp"

namespace orsane_benchmark_camera {
namespace {

using tavik_camera::CameraRotation;
using tavik_camera::YawPitchRoll;

struct Axis {
  std::size_t index = 0;
  float value = 0.0F;
};

// The lists in a case view arrays that live as long as the `cases` array, which is initialised in
// place. A copy of a case that outlived that array would be left with dangling lists.
struct DriverCase {
  const char* name;
  float focal_length = 8.0F;
  std::initializer_list<const char*> keys = {};
  bool gamepad = false;
  // Raw axis values. One at the dead zone's edge is used as it stands, not rescaled: x = 0.1 at
  // side speed 6 moves 0.6 in one second.
  std::initializer_list<Axis> axes = {};
  bool right_mouse = false;
  glm::vec2 mouse_delta{0.0F};
  bool precision = false;
  // Its roll must survive the turn: the loop expects the roll afterwards to equal the one given
  // here.
  YawPitchRoll start{};           // the rotation stage's orientation
  YawPitchRoll final_rotation{};  // the rig's current final rotation
  CameraBox box{glm::vec3(-100.0F), glm::vec3(100.0F)};
  // Zero, the default, means that the camera has to stay at the origin, as when the box refuses
  // the move.
  glm::vec3 step{0.0F};            // expected move, in the final rotation's frame
  // A mouse unit turns by 0.005 degrees times the speed: 100 units at speed 6 give 3 degrees, and
  // 80 units at speed 1 with the 2.5 boost give 1. A full right stick gives 0.02 x 6 = 0.12
  // degrees in the second.
  float yaw = 0.0F, pitch = 0.0F;  // expected orientation afterwards (degrees)
  // Expected both in the settings handed to the driver and in the rig's own smoothing.
  FreeCameraSmoothing smoothing{0.2F, 0.5F};
};

// Each component of a unit vector along two equal axes, so that W+D is no faster than one key.
constexpr float kHalfRoot2 = 0.70710678F;
// The triggers work against each other on the vertical axis: 0.75 on the right less 0.25 on the
// left leaves 0.5, which at speed 6 rises by 3.
constexpr std::size_t kLeftX = 0, kLeftY = 1, kRightX = 2, kRightY = 3, kLeftTrigger = 6, kRightTrigger = 7;

// One second of input from the origin, with the toggles at their defaults.
TEST(BoundedCameraDriver, OneFramesMoveAndTurnFollowLensInputAndBox) {
  // Side speed falls from 6 at 8 mm to 1 at 200 mm while forward speed rises from 2 to 6, both
  // linearly. At 104 mm, halfway, they are 3.5 and 4. Up and down use the side speed.
  const DriverCase cases[] = {
      {.name = "8 mm: side speed 6", .keys = {"KeyD"}, .step = {6, 0, 0}},
      {.name = "8 mm: forward speed 2", .keys = {"KeyW"}, .step = {0, 0, 2}},
      {.name = "below 8 mm stays at 8 mm",
       .focal_length = 2.0F,
       .keys = {"KeyA", "KeyS"},
       .step = {-6 * kHalfRoot2, 0, -2 * kHalfRoot2}},
      {.name = "104 mm: W+D normalised",
       .focal_length = 104.0F,
       .keys = {"KeyW", "KeyD"},
       .step = {3.5F * kHalfRoot2, 0, 4 * kHalfRoot2}},
      {.name = "200 mm: E is a side axis",
       .focal_length = 200.0F,
       .keys = {"KeyW", "KeyE"},
       .step = {0, 1 * kHalfRoot2, 6 * kHalfRoot2}},
      {.name = "above 200 mm stays at 200 mm", .focal_length = 500.0F, .keys = {"KeyQ"}, .step = {0, -1, 0}},
      {.name = "stick x inside the dead zone keeps the keys",
       .keys = {"KeyD"},
       .gamepad = true,
       .axes = {{kLeftX, 0.05F}, {kLeftY, -0.1F}},
       .step = {6, 0, 0}},
      {.name = "stick at the dead zone's edge replaces the keys",
       .keys = {"KeyD", "KeyW"},
       .gamepad = true,
       .axes = {{kLeftX, 0.1F}, {kLeftY, -0.25F}},
       .step = {0.6F, 0, -0.5F}},
      {.name = "a stick without a gamepad does nothing", .keys = {"KeyD"}, .axes = {{kLeftX, 0.5F}}, .step = {6, 0, 0}},
      {.name = "triggers at rest keep E",
       .keys = {"KeyE"},
       .gamepad = true,
       .axes = {{kLeftTrigger, 0.05F}, {kRightTrigger, 0.09F}},
       .step = {0, 6, 0}},
      {.name = "a pressed trigger replaces E",
       .keys = {"KeyE"},
       .gamepad = true,
       .axes = {{kLeftTrigger, 0.25F}, {kRightTrigger, 0.75F}},
       .step = {0, 3, 0}},
      {.name = "Space boosts by 2.5", .keys = {"KeyD", "Space"}, .step = {15, 0, 0}},
      {.name = "precision: 15 % speed, smoothing 0.1",
       .keys = {"KeyD"},
       .precision = true,
       .step = {0.9F, 0, 0},
       .smoothing = {0.1F, 0.1F}},
      {.name = "the step turns with the final rotation",
       .keys = {"KeyW"},
       .final_rotation = {90, 0, 0},
       .step = {0, 0, 2}},
      {.name = "leaving the box on one axis does not move",
       .keys = {"KeyW", "KeyD"},
       .box = {glm::vec3(-1, -1, -1), glm::vec3(1, 1, 5)}},
      {.name = "the box's bounds count as inside",
       .keys = {"KeyD"},
       .box = {glm::vec3(0), glm::vec3(6, 0, 0)},
       .step = {6, 0, 0}},
      {.name = "right mouse turns", .right_mouse = true, .mouse_delta = {100, -50}, .yaw = 3, .pitch = -1.5F},
      {.name = "the mouse alone does not turn", .mouse_delta = {100, -50}},
      {.name = "pitch stops at 89", .right_mouse = true, .mouse_delta = {0, 100000}, .pitch = 89},
      {.name = "pitch stops at -89",
       .right_mouse = true,
       .mouse_delta = {0, -100000},
       .start = {0, -80, 0},
       .pitch = -89},
      {.name = "200 mm turns at speed 1 and Space by 2.5",
       .focal_length = 200.0F,
       .keys = {"Space"},
       .right_mouse = true,
       .mouse_delta = {80, 0},
       .yaw = 1},
      {.name = "precision turns at 20 %",
       .right_mouse = true,
       .mouse_delta = {100, 0},
       .precision = true,
       .yaw = 0.6F,
       .smoothing = {0.1F, 0.1F}},
      {.name = "right stick turns outside its dead zones",
       .gamepad = true,
       .axes = {{kRightX, 1.0F}, {kRightY, -0.5F}},
       .yaw = 0.12F,
       .pitch = 0.06F},
      {.name = "right stick dead zones", .gamepad = true, .axes = {{kRightX, 0.0999F}, {kRightY, 0.1F}}},
      {.name = "a rolled camera turns in screen space",
       .right_mouse = true,
       .mouse_delta = {100, 0},
       .start = {0, 0, 90},
       .pitch = -3},
  };
  for (const DriverCase& c : cases) {
    SCOPED_TRACE(c.name);
    tavik_camera::kFineCameraControl.set(c.precision);
    tavik_camera::CameraController controller;
    controller.lens.focal_length = c.focal_length;
    controller.rig.rotation_driver.rotation = CameraRotation::to_quat(c.start);
    controller.rig.final_transform.rotation = CameraRotation::to_quat(c.final_rotation);
    tavik_camera::CameraInput input;
    for (const char* key : c.keys)
      input.current.keys[tavik_input::key_index(tavik_input::translate_key_code(key))] = true;
    input.gamepad_present = c.gamepad;
    for (const Axis& axis : c.axes) input.current.gamepad_axes[axis.index] = axis.value;
    input.current.mouse_buttons[2] = c.right_mouse;
    input.current.mouse_delta = {c.mouse_delta.x, c.mouse_delta.y};

    // Declared before the driver, which holds a pointer to it and writes the smoothing through it.
    FreeCameraSmoothing settings{};
    BoundedCameraDriver driver(c.box, &settings);
    driver.handle_input(controller, input, 1.0F);

    // The step is given in the camera's frame, so it is turned into world space by the same final
    // rotation that the driver sees.
    const glm::vec3 expected = controller.rig.final_transform.rotation * c.step;
    const glm::vec3 position = controller.rig.position_driver.position;
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(position[axis], expected[axis], 1e-4F) << "axis " << axis;
    // Read from the rotation driver, whose start is `c.start`; the final rotation above steers the
    // move instead.
    const YawPitchRoll angles = CameraRotation::yaw_pitch_roll_degrees(controller.rig.rotation_driver.rotation);
    EXPECT_NEAR(angles.yaw_degrees, c.yaw, 2e-3F);
    EXPECT_NEAR(angles.pitch_degrees, c.pitch, 2e-3F);
    EXPECT_NEAR(angles.roll_degrees, c.start.roll_degrees, 2e-3F);
    EXPECT_FLOAT_EQ(settings.position, c.smoothing.position);
    EXPECT_FLOAT_EQ(settings.rotation, c.smoothing.rotation);
    EXPECT_FLOAT_EQ(controller.rig.smoothing.position_smoothness, c.smoothing.position);
    EXPECT_FLOAT_EQ(controller.rig.smoothing.rotation_smoothness, c.smoothing.rotation);
  }
  tavik_camera::kFineCameraControl.set(false);
}

}  // namespace
}  // namespace orsane_benchmark_camera
