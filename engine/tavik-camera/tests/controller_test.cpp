/*
 * Tests how a controller is set up from a description and toggles, and how drivers then change it
 * frame by frame. A description gives the start pose and lens; input or an animation pose goes
 * through a driver to the rig's targets, and the rig's update turns these into the final
 * transform. Toggles are shared by the whole process, so tests set them through a guard that
 * restores the old value. Many checks tell the targets from the final transform, since smoothing
 * and the time step come between them.
 */
#include "tavik_camera/controller.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <glm/gtc/quaternion.hpp>

#include "tavik_camera/toggles.hpp"
#include "tavik_input/key_translation.hpp"
#include "tavik_model_streamer/model_streamer.hpp"

namespace tavik_camera {
namespace {

// Sets a process-wide toggle for one test and puts the old value back.
template <typename Handle>
class ScopedToggle {
 public:
  using Value = tavik_feature_toggles::toggle_value_t<Handle>;
  // The old value is read in the initialiser list, before the body sets the new one. The
  // destructor puts it back even when a failed ASSERT leaves the test early, so later tests see
  // the value they expect.
  ScopedToggle(const Handle& handle, Value value) : handle_(handle), old_(handle.get()) { handle.set(value); }
  ~ScopedToggle() { handle_.set(old_); }
  // A second copy would restore the toggle again at its own end, possibly over a value set in
  // between.
  ScopedToggle(const ScopedToggle&) = delete;
  ScopedToggle& operator=(const ScopedToggle&) = delete;

 private:
  // Held by reference, so the handle has to outlive the guard; the toggles used here live at
  // namespace scope.
  const Handle& handle_;
  Value old_;
};

// The camera looks along its local +Z, so turning that axis by the final rotation gives the view
// direction.
glm::vec3 forward(const CameraController& controller) {
  return controller.rig.final_transform.rotation * glm::vec3(0.0F, 0.0F, 1.0F);
}

void controller_expect_near(const glm::vec3& actual, const glm::vec3& expected, float tolerance, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " component " << i;
}

TEST(CameraFromDescription, EmptyDescriptionLooksAtTheOriginFromTheDefaultPosition) {
  for (const bool flip : {false, true}) {
    const ScopedToggle conversion(tavik_model_streamer::kCoordinateConversion, flip);
    CameraController controller = Camera::from_description({});
    // The conversion toggle mirrors the default position in z. The view direction must follow it,
    // as the camera still has to face the origin from the other side.
    const glm::vec3 expected(0.0F, 120.0F, flip ? -220.0F : 220.0F);
    EXPECT_EQ(Camera::position(controller), expected);
    EXPECT_EQ(controller.rig.final_transform.position, expected) << "the first rig update lands on the targets";
    controller_expect_near(forward(controller), glm::normalize(-expected), 1e-5F, "forward");
    // With no field of view given, 45 degrees is used. The sensor is 23.76 / (16 / 9) = 13.365
    // high, and 13.365 / (2 * tan 22.5) gives about 16.13.
    EXPECT_NEAR(controller.lens.focal_length, 13.365F / (2.0F * std::tan(glm::radians(22.5F))), 1e-3F);
    EXPECT_NEAR(controller.lens.focal_length, 16.13F, 0.01F);
    EXPECT_EQ(controller.lens.min_iso, 100.0F);
    EXPECT_EQ(controller.free_fly_params.boost_speed, 120.0F);

    // The 45 degrees hold for a 16:9 viewport. Another ratio would change the sensor's height, and
    // with it the angle at this focal length.
    Camera::set_viewport_size(controller, 1920, 1080);
    const Camera camera(controller);
    EXPECT_NEAR(camera.vertical_fov_degrees, 45.0F, 1e-3F);
    EXPECT_NEAR(camera.aspect_ratio, 16.0F / 9.0F, 1e-6F);
  }
}

TEST(CameraLensDefaults, ANewLensTakesTheDefaultFocalLengthAndADescribedCameraItsFieldOfView) {
  const struct {
    float setting;  // "c2e182417a409f92"
    float lens;     // a new lens
  } cases[] = {{18.0F, 18.0F}, {35.0F, 35.0F}, {85.5F, 85.5F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // Must be set before the lenses below are made: a new lens reads the toggle when it is
    // constructed.
    const ScopedToggle focal(kDefaultFocalLength, c.setting);
    EXPECT_EQ(CameraLens{}.focal_length, c.lens);
    EXPECT_EQ(CameraController{}.lens.focal_length, c.lens);
    // A described camera derives its focal length from its field of view instead.
    EXPECT_NEAR(Camera::from_description({}).lens.focal_length, 16.13F, 0.01F);
  }
}

// All three toggles are set for the whole test, so the flag in the description is the only thing
// that decides between the two results.
TEST(CameraFromDescription, TogglesWinOnlyWhenOverridesAreAllowed) {
  const ScopedToggle rotation(kCameraInitialRotation, CameraRotation{YawPitchRoll{90.0F, 0.0F, 0.0F}});
  const ScopedToggle position(kCameraInitialPosition, InitialPosition{glm::vec3(1.0F, 2.0F, 3.0F)});
  const ScopedToggle fov(kVerticalFovOverride, 40.0F);
  CameraDescription description;
  description.position = glm::vec3(0.0F, 0.0F, -10.0F);
  description.vertical_fov_degrees = 60.0F;

  const CameraController plain = Camera::from_description(description);
  EXPECT_EQ(Camera::position(plain), glm::vec3(0.0F, 0.0F, -10.0F));
  // The description has no rotation, so the camera turns to the origin; from z = -10 that is
  // straight along +Z.
  controller_expect_near(forward(plain), glm::vec3(0.0F, 0.0F, 1.0F), 1e-6F, "looks at the origin");
  EXPECT_NEAR(vertical_fov_degrees(plain.lens), 60.0F, 1e-3F);

  description.allow_toggle_overrides = true;
  const CameraController overridden = Camera::from_description(description);
  EXPECT_EQ(Camera::position(overridden), glm::vec3(1.0F, 2.0F, 3.0F));
  controller_expect_near(forward(overridden), glm::vec3(1.0F, 0.0F, 0.0F), 1e-6F, "yaw 90 looks along +X");
  EXPECT_NEAR(vertical_fov_degrees(overridden.lens), 40.0F, 1e-3F);

  // The description passed in still says 60 degrees. The result must take the angle from the
  // controller's lens, here 40, and carry over the flag, which the controller is not asked for.
  const CameraDescription back = Camera::to_description(overridden, description);
  EXPECT_NEAR(*back.vertical_fov_degrees, 40.0F, 1e-3F);
  EXPECT_TRUE(back.allow_toggle_overrides);
}

TEST(CameraFromDescription, LookAtItsOwnPositionIsTheIdentity) {
  CameraDescription description;
  description.position = glm::vec3(4.0F, 5.0F, 6.0F);
  // The direction to the target has zero length here, and normalising it would fill the rotation
  // with NaN.
  description.rotation = CameraRotation{CameraRotation::LookAt{glm::vec3(4.0F, 5.0F, 6.0F)}};
  const CameraController controller = Camera::from_description(description);
  EXPECT_EQ(controller.rig.rotation_driver.rotation, glm::quat(1.0F, 0.0F, 0.0F, 0.0F));
  // Straight down: the right axis cannot be derived from +Y.
  EXPECT_EQ(look_at_rotation(glm::vec3(0.0F, 5.0F, 0.0F), glm::vec3(0.0F)), glm::quat(1.0F, 0.0F, 0.0F, 0.0F));
}

// Only the current state is changed and the previous one stays at its default, so a key held here
// looks as if it went down in this frame.
CameraInput input_with(const std::function<void(tavik_input::InputState&)>& change) {
  CameraInput input;
  change(input.current);
  return input;
}

// Takes key names in the style of browser key codes, such as KeyW, and goes through the same
// translation as real input, so the tests do not depend on key indices.
void hold(tavik_input::InputState& state, const char* key) {
  state.keys[tavik_input::key_index(tavik_input::translate_key_code(key))] = true;
}

// A wheel turn of -200 would take the speed far down from its start of 120. The floor keeps it
// above zero, where boosted flight would stop or run backwards.
TEST(FreeFlyDriverTest, BoostSpeedNeverDropsBelowAHundredth) {
  CameraController controller = Camera::from_description({});
  FreeFlyDriver driver;
  const CameraInput input = input_with([](tavik_input::InputState& s) {
    hold(s, "ShiftLeft");
    s.mouse_wheel = -200.0F;
  });
  Camera::handle_input(controller, driver, input, 1.0F / 60.0F);
  EXPECT_EQ(controller.free_fly_params.boost_speed, 0.01F);
}

TEST(FreeFlyDriverTest, FlyingMovesAlongTheViewAtTheFrameSpeed) {
  CameraDescription description;
  description.position = glm::vec3(0.0F);
  description.rotation = CameraRotation{YawPitchRoll{90.0F, 0.0F, 0.0F}};
  CameraController controller = Camera::from_description(description);
  FreeFlyDriver driver;
  const CameraInput input = input_with([](tavik_input::InputState& s) {
    hold(s, "KeyW");
    hold(s, "KeyD");
    s.mouse_buttons[2] = true;
  });
  Camera::handle_input(controller, driver, input, 0.5F);
  // W and D together are normalised: speed 6 for half a second covers 3 units.
  const glm::vec3 moved = Camera::position(controller);
  // Reads the target position, which moves the full distance in one frame; the final transform may
  // lag behind it through smoothing. Without normalising, the two keys together would cover 3 *
  // 1.41 = 4.24 units.
  EXPECT_NEAR(glm::length(moved), 3.0F, 1e-4F);
  controller_expect_near(moved, glm::vec3(1.0F, 0.0F, -1.0F) * (3.0F / std::sqrt(2.0F)), 1e-4F, "forward +X, right -Z");
}

TEST(CameraRotationControls, PitchAndRollStayWithinLimits) {
  CameraDescription description;
  description.rotation = CameraRotation{YawPitchRoll{0.0F, 0.0F, 0.0F}};
  CameraController controller = Camera::from_description(description);
  // Yaw wraps, so 800 - 2 * 360 leaves 80, while pitch is clamped, so 120 becomes 89. Stopping
  // short of 90 keeps yaw and roll apart, as both would turn about the same axis when looking
  // straight up or down.
  Camera::rotate_yaw_pitch(controller, 800.0F, 120.0F);
  const YawPitchRoll angles = CameraRotation::yaw_pitch_roll_degrees(controller.rig.rotation_driver.rotation);
  EXPECT_NEAR(angles.yaw_degrees, 80.0F, 1e-3F);
  EXPECT_NEAR(angles.pitch_degrees, 89.0F, 1e-2F);

  // The change is added to the clamped 89, giving -211, which is clamped again at the lower limit.
  Camera::rotate_yaw_pitch(controller, 0.0F, -300.0F);
  EXPECT_NEAR(CameraRotation::yaw_pitch_roll_degrees(controller.rig.rotation_driver.rotation).pitch_degrees, -89.0F,
              1e-2F);

  Camera::set_roll_degrees(controller, 120.0F);
  EXPECT_NEAR(Camera::roll_degrees(controller), 89.0F, 1e-2F);
  // Sets the roll and does not add to it: starting from 89, adding would give 69.
  Camera::set_roll_degrees(controller, -20.0F);
  EXPECT_NEAR(Camera::roll_degrees(controller), -20.0F, 1e-2F);
}

TEST(AnimationPoseDriverTest, TheRigFollowsThePoseInTheSameFrame) {
  CameraController controller = Camera::from_description({});
  // An unusual value, so that any write to the lens by a pose without lens values would be
  // noticed.
  controller.lens.focal_length = 33.0F;
  CameraPose pose;
  pose.translation = glm::vec3(5.0F, 10.0F, 0.0F);
  // Normalised, x cross y is (-1, 0, 0), the opposite of z, so the three axes form a mirror image
  // that no quaternion can express. Flipping x to (0, 0, -1) repairs this and keeps the view
  // direction, which is why the check below expects -Z for the x axis.
  pose.x_axis = glm::vec4(0.0F, 0.0F, 2.0F, 0.0F);  // left-handed and unnormalised: flipped and normalised
  pose.y_axis = glm::vec4(0.0F, 3.0F, 0.0F, 0.0F);
  pose.z_axis = glm::vec4(1.0F, 0.0F, 0.0F, 0.0F);
  AnimationPoseDriver driver(pose);
  Camera::update(controller, driver, 1.0F / 60.0F);
  // Exact equality in the very first update shows that the pose is not smoothed; a lagging camera
  // would trail behind the animation.
  EXPECT_EQ(controller.rig.final_transform.position, pose.translation);
  controller_expect_near(forward(controller), glm::vec3(1.0F, 0.0F, 0.0F), 1e-6F, "z axis");
  controller_expect_near(controller.rig.final_transform.rotation * glm::vec3(1.0F, 0.0F, 0.0F),
                         glm::vec3(0.0F, 0.0F, -1.0F), 1e-6F, "x axis");
  EXPECT_EQ(controller.lens.focal_length, 33.0F) << "a pose without lens values leaves the lens alone";

  pose.has_lens = 1;
  pose.focal_length = 50.0F;
  pose.f_stop = 2.8F;
  pose.focus_distance = 7.0F;
  AnimationPoseDriver with_lens(pose);
  Camera::update(controller, with_lens, 1.0F / 60.0F);
  EXPECT_EQ(controller.lens.focal_length, 50.0F);
  EXPECT_EQ(controller.lens.f_stop, 2.8F);
  EXPECT_EQ(controller.lens.focus_distance, 7.0F);

  FreeFlyDriver free_fly;
  Camera::handle_input(controller, free_fly, {}, 1.0F / 60.0F);
  // Handing over to free flight has to bring the smoothing back, whatever the animation driver
  // left in the rig, or the motion would be abrupt.
  EXPECT_EQ(controller.rig.smoothing.position_smoothness, 0.2F);
  EXPECT_EQ(controller.rig.smoothing.rotation_smoothness, 0.2F);
}

// A run's first frames (and a first view drawn again while its textures
// settle) hold the clock, so the camera updates with no time passed: the pose
// still places a camera made from a preset looking elsewhere, there and then.
TEST(AnimationPoseDriverTest, TheRigTakesThePoseInAStepThatTakesNoTime) {
  // The zero step is the hard case: smoothing that depends on elapsed time would leave the rig at
  // the preset, one unit away and looking along -Z, while the ordinary step guards the usual path.
  for (const float step : {0.0F, 1.0F / 60.0F}) {
    tavik_camera::CameraDescription preset;
    preset.position = glm::vec3(5.0F, 10.0F, 0.0F);
    preset.rotation = CameraRotation{CameraRotation::LookAt{glm::vec3(5.0F, 10.0F, -20.0F)}};
    CameraController controller = Camera::from_description(preset);
    CameraPose pose;
    pose.translation = glm::vec3(5.0F, 10.0F, 1.0F);
    pose.x_axis = glm::vec4(0.0F, 0.0F, 1.0F, 0.0F);
    pose.y_axis = glm::vec4(0.0F, 1.0F, 0.0F, 0.0F);
    pose.z_axis = glm::vec4(-1.0F, 0.0F, 0.0F, 0.0F);
    AnimationPoseDriver driver(pose);
    Camera::update(controller, driver, step);
    EXPECT_EQ(controller.rig.final_transform.position, pose.translation) << "step " << step;
    controller_expect_near(forward(controller), glm::vec3(-1.0F, 0.0F, 0.0F), 1e-6F, "z axis");
  }
}

TEST(CameraUpdate, FixedStepAndIsoTogglesApply) {
  // The toggle replaces the step passed to update, so the full second given below counts as no
  // time.
  const ScopedToggle step(kFixedCameraTimeStep, 0.0F);
  const ScopedToggle min_iso(kMinIso, 200.0F);
  CameraController controller = Camera::from_description({});
  const glm::vec3 start = controller.rig.final_transform.position;
  // Moves the target alone. With free flight the final transform stays where it was in a zero
  // step, unlike with an animation pose, which is applied at once.
  controller.rig.position_driver.position += glm::vec3(10.0F, 0.0F, 0.0F);
  FreeFlyDriver driver;
  Camera::update(controller, driver, 1.0F);
  EXPECT_EQ(controller.rig.final_transform.position, start) << "a zero fixed step";
  // The lens takes its lower ISO limit from the toggle, whose starting value is 100.
  EXPECT_EQ(controller.lens.min_iso, 200.0F);
}

// A key is recorded when K is down now and was up in the frame before, with the toggle on and no
// text field in focus. Holding the key adds nothing, which keeps one press from recording a key
// every frame.
TEST(CameraRecording, KRecordsOneKeyPerPress) {
  const struct {
    const char* name;
    bool toggle;
    bool now;
    bool before;
    bool text_focus;
    std::size_t keys;
  } cases[] = {
      {"Pressed", true, true, false, false, 1},    {"Held", true, true, true, false, 0},
      {"ToggleOff", false, true, false, false, 0}, {"TextFocus", true, true, false, true, 0},
      {"Released", true, false, true, false, 0},
  };
  for (const auto& c : cases) {
    const ScopedToggle recording(kEnableCameraRecordingButton, c.toggle);
    CameraController controller = Camera::from_description({});
    FreeFlyDriver driver;
    CameraInput input;
    if (c.now) hold(input.current, "KeyK");
    if (c.before) hold(input.previous, "KeyK");
    input.interface_wants_keyboard = c.text_focus;
    Camera::handle_input(controller, driver, input, 1.0F / 60.0F);
    // Stops the test on a wrong count, because the first recorded key is read next.
    ASSERT_EQ(controller.recorded_keys.size(), c.keys) << c.name;
    if (c.keys == 1) {
      // The recorded position is the one the rig shows at the end of this frame, after smoothing,
      // so a replay starts from what was seen.
      EXPECT_EQ(controller.recorded_keys[0].position, controller.rig.final_transform.position);
    }
  }
}

}  // namespace
}  // namespace tavik_camera
