/*
 * Drives the camera settings panel and its single widgets through a headless ImGui window and
 * checks the values, the responses and the text shown. A test usually finds a widget by its
 * identifier, then clicks or drags while a draw closure redraws the interface every frame; the
 * edits happen inside that closure. Toggles are process-wide, so tests that set them hold a scoped
 * object that restores the old value. The last test carries the copied YAML through Python and the
 * toggle values parser back into a new camera.
 */
#include "tavik_camera/settings_ui.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "headless_panel.hpp"
#include "tavik_camera/controller.hpp"
#include "tavik_camera/toggles.hpp"
#include "tavik_feature_toggles/values_file.hpp"
#include "tavik_foundation/testing/subprocess.hpp"

namespace tavik_camera {
namespace {

using testing::HeadlessPanel;

// A plain substring search: "Shutter time: 2" would also be found in "Shutter time: 2.5", so the
// searched part has to be specific enough.
bool shows(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Below one second the label shows the reciprocal, as 1 / 0.033 = 30.303; exactly one second
// already counts as a plain number.
TEST(ShutterTimeLabel, ShowsReciprocalsBelowOneSecond) {
  const struct {
    float seconds;
    const char* text;
  } cases[] = {{0.004F, "Shutter time: 1 / 250"},
               {0.033F, "Shutter time: 1 / 30.303"},
               {0.5F, "Shutter time: 1 / 2"},
               {1.0F, "Shutter time: 1"},
               {2.0F, "Shutter time: 2"}};
  for (const auto& c : cases) EXPECT_EQ(shutter_time_label(c.seconds), c.text) << c.seconds;
}

// Only the custom kinds compare their sizes. The two ApsC values differ in both numbers and are
// still equal, while a NaN size makes a custom sensor unequal even to an identical one.
TEST(SensorModeEquality, ComparesSizesAsFloats) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(same_sensor_mode(CameraSensor::custom(36, 24), CameraSensor::custom(36, 24)));
  EXPECT_FALSE(same_sensor_mode(CameraSensor::custom(36, 24), CameraSensor::custom(36, 25)));
  EXPECT_FALSE(same_sensor_mode(CameraSensor::custom(nan, 24), CameraSensor::custom(nan, 24)));
  EXPECT_FALSE(same_sensor_mode(CameraSensor::custom(36, 24), CameraSensor::variable_aspect(36, 24)));
  EXPECT_TRUE(same_sensor_mode({CameraSensor::Kind::ApsC, 1, 2}, {CameraSensor::Kind::ApsC, 3, 4}));
}

class CameraWidgets : public HeadlessPanel {};

TEST_F(CameraWidgets, DragValueSpeedComesFromTheRangeAndClamps) {
  float value = 100.0F;
  float range_start = 8.0F;
  float range_end = 1000.0F;
  WidgetResponse response;
  // The closure captures by reference, so later changes to the value and to the range ends take
  // effect in the next frame drawn.
  const auto draw = [&] { response = labelled_drag_value(value, range_start, range_end, "Focal Length"); };
  // The drag field's identifier is hashed under its label, which is why the label is passed as the
  // scope.
  const auto at = locate(id_of("##value", "Focal Length"), draw);
  ASSERT_TRUE(at);

  drag(*at, 10.0F, draw);
  // The speed is a thousandth of the range per pixel: (1000 - 8) / 1000 = 0.992, so ten pixels add
  // 9.92 and the value ends at 109.92.
  EXPECT_NEAR(value, 100.0F + 10.0F * 0.992F, 1e-3F);
  drag(*at, 5000.0F, draw);
  EXPECT_EQ(value, 1000.0F);
  drag(*at, -5000.0F, draw);
  EXPECT_EQ(value, 8.0F);

  // The value 5 lies outside the range from 8 to 8 on purpose: a drag that moves by nothing must
  // leave it alone, not pull it to the bound.
  range_start = range_end = 8.0F;
  value = 5.0F;
  drag(*at, 40.0F, draw);
  EXPECT_EQ(value, 5.0F) << "a range of zero width has drag speed 0";
}

TEST_F(CameraWidgets, SliderKeepsItsRange) {
  float value = 5.0F;
  const auto draw = [&] { labelled_slider(value, 1.2F, 32.0F, "F-Stops"); };
  const auto at = locate(id_of("F-Stops"), draw);
  ASSERT_TRUE(at);
  // The drags go far past both ends of the slider, and the result must be the bound itself, hence
  // the exact comparison.
  drag(*at, 5000.0F, draw);
  EXPECT_EQ(value, 32.0F);
  drag(*at, -5000.0F, draw);
  EXPECT_EQ(value, 1.2F);
}

TEST_F(CameraWidgets, ClickingTheLabelIsAClickWithoutChange) {
  float value = 10.0F;
  WidgetResponse seen;
  ImVec2 label;
  const auto draw = [&] {
    const WidgetResponse r = labelled_drag_value(value, 0.0F, 100.0F, "Label");
    // The label is the last item drawn.
    label = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5F,
                   (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5F);
    // A click spans several frames and each has its own response, so the flags are gathered over
    // all of them; keeping only the last response could lose the click.
    seen.changed = seen.changed || r.changed;
    seen.clicked = seen.clicked || r.clicked;
  };
  // This frame fills in the label's position, which the click needs before it can aim.
  frame(draw);
  click(label, draw);
  EXPECT_TRUE(seen.clicked);
  EXPECT_FALSE(seen.changed);
  EXPECT_EQ(value, 10.0F);
}

TEST_F(CameraWidgets, SensorComboReplacesOnlyByADifferentOption) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  CameraSensor current = CameraSensor::custom(36.0F, 24.0F);
  std::vector<CameraSensor> options = {CameraSensor::custom(36.0F, 24.0F), CameraSensor::variable_aspect(36.0F, 1.5F),
                                       CameraSensor::aps_c(), CameraSensor::full_frame()};
  bool changed = false;
  // The combo has to stand on the left of the ||. With the operands swapped, a flag that is
  // already true would skip the call and the combo would not be drawn.
  const auto draw = [&] { changed = sensor_mode_combo("Camera Sensor", current, options).changed || changed; };
  // The ASSERT macros return without a value, so this lambda has to return void.
  const auto open_and_pick = [&](std::size_t entry) {
    const auto combo = locate(id_of("Camera Sensor"), draw);
    ASSERT_TRUE(combo);
    click(*combo, draw);
    // ImGui gives the popup of an outermost combo this name. The count check below keeps the index
    // into entries within range.
    const std::vector<ImVec2> entries = items_of_window("##Combo_00", draw);
    ASSERT_EQ(entries.size(), options.size());
    // Cleared after the popup is open, so that the flag reports the pick alone.
    changed = false;
    click(entries[entry], draw);
  };

  open_and_pick(0);
  EXPECT_FALSE(changed) << "the equal Custom entry";
  EXPECT_EQ(current.a, 36.0F);

  open_and_pick(3);
  EXPECT_TRUE(changed);
  EXPECT_EQ(current.kind, CameraSensor::Kind::FullFrame);
  EXPECT_TRUE(shows(frame(draw), "Full Frame"));

  // The current sensor and the first option hold the same NaN size. Picking it counts as a change
  // in both rounds, because the replaced value is again unequal to the option.
  current = CameraSensor::custom(nan, 24.0F);
  options[0] = current;
  for (int round = 0; round < 2; ++round) {
    open_and_pick(0);
    EXPECT_TRUE(changed) << "a NaN size never equals itself";
  }

  // No option has these sizes, so the combo must name the current sensor without finding it in the
  // list.
  current = CameraSensor::variable_aspect(20.0F, 3.0F);
  EXPECT_TRUE(shows(frame(draw), "Custom with Variable Aspect Ratio"));

  // With no options the combo can still be clicked, but it must offer nothing and leave the sensor
  // as it was.
  options.clear();
  const auto combo = locate(id_of("Camera Sensor"), draw);
  ASSERT_TRUE(combo);
  changed = false;
  click(*combo, draw);
  frame(draw);
  EXPECT_FALSE(changed);
  EXPECT_EQ(current.kind, CameraSensor::Kind::CustomVariableAspectRatio);
}

// Sets a process-wide toggle for one test and puts the old value back.
template <typename Handle>
class SettingsScopedToggle {
 public:
  using Value = tavik_feature_toggles::toggle_value_t<Handle>;
  // The initialiser list reads the old value before the body sets the new one.
  SettingsScopedToggle(const Handle& handle, Value value) : handle_(handle), old_(handle.get()) { handle.set(value); }
  // Running in the destructor restores the toggle even when a failed ASSERT leaves the test early.
  // Nested scopes on one toggle unwind in reverse, so the outermost puts back the first value.
  ~SettingsScopedToggle() { handle_.set(old_); }
  // A copy would restore the toggle a second time, at the end of its own life.
  SettingsScopedToggle(const SettingsScopedToggle&) = delete;
  SettingsScopedToggle& operator=(const SettingsScopedToggle&) = delete;

 private:
  // Held by reference, so the handle must outlive this object.
  const Handle& handle_;
  Value old_;
};

// Stands in for the debug line drawer and keeps each call's arguments by value, so they can be
// compared after the frame is over.
class FrustumRecorder final : public CameraDebugLines {
 public:
  void draw_frustum(const glm::mat4& view_to_clip, const glm::mat4& view_to_world, const glm::vec3& colour) override {
    calls.push_back({view_to_clip, view_to_world, colour});
  }
  struct Call {
    glm::mat4 view_to_clip;
    glm::mat4 view_to_world;
    glm::vec3 colour;
  };
  std::vector<Call> calls;
};

class CameraPanel : public HeadlessPanel {
 protected:
  // Must be declared before camera, which is constructed from it; members are initialised in the
  // order of declaration.
  CameraController controller = Camera::from_description({});
  Camera camera{controller};
  // While this is null the panel offers no "Capture Frustum" button.
  FrustumRecorder* debug_lines = nullptr;
  // Captures this and reads the members on every call, so a test may replace the controller or set
  // debug_lines later and the next frame uses them.
  std::function<void()> draw = [this] { Camera::settings_ui(controller, camera, debug_lines); };
};

TEST_F(CameraPanel, ShowsTheShutterTimeAndTheDisabledRecordingSection) {
  const SettingsScopedToggle recording(kEnableCameraRecordingButton, false);
  controller.lens.shutter_time = 0.004F;
  std::string text = frame(draw);
  EXPECT_TRUE(shows(text, "Shutter time: 1 / 250")) << text;
  EXPECT_TRUE(shows(text, "Camera recording button is currently disabled."));
  EXPECT_TRUE(shows(text, "Enable it using the enable-camera-recording-button feature toggle."));
  EXPECT_FALSE(shows(text, "camera translation speed"));
  EXPECT_FALSE(shows(text, "Capture Frustum"));

  controller.lens.shutter_time = 2.0F;
  // A second scope on the same toggle: it ends first and puts back false, then the outer one
  // restores the value from before the test.
  const SettingsScopedToggle on(kEnableCameraRecordingButton, true);
  text = frame(draw);
  EXPECT_TRUE(shows(text, "Shutter time: 2")) << text;
  EXPECT_TRUE(shows(text, "camera translation speed"));
  EXPECT_TRUE(shows(text, "camera rotation speed"));
  EXPECT_TRUE(shows(text, "Press 'K' to key the current camera position and rotation to a sequence"));
}

TEST_F(CameraPanel, IsoFieldsStayWithinTheirBounds) {
  // Dragging the ISO fields writes to these toggles, so the scopes both fix the starting values
  // and undo the edits.
  const SettingsScopedToggle min_iso(kMinIso, 100.0F);
  const SettingsScopedToggle max_iso(kMaxIso, 6400.0F);
  controller.lens.min_iso = 100.0F;
  controller.lens.max_iso = 6400.0F;
  const struct {
    const char* id;
    float dx;
    // A function instead of a number, because the result has to be read after the drag, from the
    // lens or from a toggle.
    std::function<float()> value;
    float expected;
  } cases[] = {
      {"##target-iso", 1e5F, [&] { return controller.lens.target_iso; }, 6400.0F},
      {"##target-iso", -1e5F, [&] { return controller.lens.target_iso; }, 100.0F},
      {"##max-iso", -1e5F, [] { return kMaxIso.get(); }, 100.0F},
      {"##max-iso", 1e7F, [] { return kMaxIso.get(); }, 25600.0F},
      {"##min-iso", -1e5F, [] { return kMinIso.get(); }, 1.0F},
  };
  // The rows share state and run in order: the target rises to 6400 before it is dragged down to
  // 100, and the maximum falls to 100, where the minimum stands, before it climbs to 25600.
  for (const auto& c : cases) {
    const auto at = locate(id_of(c.id), draw);
    ASSERT_TRUE(at) << c.id;
    drag(*at, c.dx, draw);
    EXPECT_EQ(c.value(), c.expected) << c.id << " " << c.dx;
  }
  // The rows above left the maximum at 25600. The lens field and the toggle are both set back, so
  // that they agree on the bound of 6400 expected below.
  controller.lens.max_iso = 6400.0F;
  kMaxIso.set(6400.0F);
  const auto at = locate(id_of("##min-iso"), draw);
  ASSERT_TRUE(at);
  drag(*at, 1e7F, draw);
  EXPECT_EQ(kMinIso.get(), 6400.0F) << "the minimum stops at the current maximum";
}

TEST_F(CameraPanel, SwitchingFullFrameToCustomKeepsTheImage) {
  controller.lens.sensor = CameraSensor::full_frame();
  controller.lens.focal_length = 24.0F;
  // Taken before the switch, as the value that the custom sensor has to reproduce.
  const float fov = vertical_fov_degrees(controller.lens);
  const auto combo = locate(id_of("Camera Sensor"), draw);
  ASSERT_TRUE(combo);
  click(*combo, draw);
  const std::vector<ImVec2> entries = items_of_window("##Combo_00", draw);
  ASSERT_EQ(entries.size(), 4U);
  click(entries[0], draw);
  EXPECT_EQ(controller.lens.sensor.kind, CameraSensor::Kind::Custom);
  // The custom sizes are filled from the full-frame sensor, 35.9 by 23.9, so with the focal length
  // untouched the field of view stays the same.
  EXPECT_FLOAT_EQ(controller.lens.sensor.a, 35.9F);
  EXPECT_FLOAT_EQ(controller.lens.sensor.b, 23.9F);
  EXPECT_FLOAT_EQ(vertical_fov_degrees(controller.lens), fov);
  const std::string text = frame(draw);
  EXPECT_TRUE(shows(text, "Sensor Width"));
  EXPECT_TRUE(shows(text, "Sensor Height"));

  controller.lens.sensor = CameraSensor::custom(36.0F, 24.0F);
  // Reuses the point found earlier, so the combo must not move when the size fields appear.
  click(*combo, draw);
  click(items_of_window("##Combo_00", draw).at(1), draw);
  EXPECT_EQ(controller.lens.sensor.kind, CameraSensor::Kind::CustomVariableAspectRatio);
  EXPECT_FLOAT_EQ(controller.lens.sensor.a, 36.0F);
  // The second number changes its meaning with the kind, from height to aspect ratio: 36 / 24 =
  // 1.5.
  EXPECT_FLOAT_EQ(controller.lens.sensor.b, 1.5F);
}

TEST_F(CameraPanel, CaptureFrustumDrawsTheCurrentMatrices) {
  FrustumRecorder recorder;
  // Setting the pointer makes the button appear, so this has to come before the search for it.
  debug_lines = &recorder;
  const auto button = locate(id_of("Capture Frustum"), draw);
  ASSERT_TRUE(button);
  click(*button, draw);
  // The click draws three frames, yet must capture once. The check also guards the element
  // accesses below.
  ASSERT_EQ(recorder.calls.size(), 1U);
  EXPECT_EQ(recorder.calls[0].view_to_clip, camera.current.view_to_clip);
  EXPECT_EQ(recorder.calls[0].view_to_world, camera.current.view_to_world);
  EXPECT_EQ(recorder.calls[0].colour, glm::vec3(0.0F, 0.0F, 1.0F));
}

// python3-yaml reads the copied text; its values go back through the toggle
// values file, and a camera built with overrides stands where this one stood.
constexpr const char* kYamlScript = R"(
import json, sys, yaml
doc = yaml.safe_load(sys.stdin.read())
assert list(doc) == ["camera-initial-position", "camera-initial-rotation"], doc
assert list(doc["camera-initial-rotation"]) == ["look-at"], doc
print(json.dumps(doc))
)";

TEST_F(CameraPanel, CopyAsYamlIsASettingsFileThatReproducesThePose) {
  CameraDescription description;
  description.position = glm::vec3(1.5F, 120.0F, -220.25F);
  // A yaw of 90 degrees looks along +X, so the point one unit ahead of x = 1.5 is x = 2.5, the
  // look-at value expected in the YAML.
  description.rotation = CameraRotation{YawPitchRoll{90.0F, 0.0F, 0.0F}};
  controller = Camera::from_description(description);
  const auto button = locate(id_of("Copy as YAML"), draw);
  ASSERT_TRUE(button);
  click(*button, draw);
  const std::string yaml = clipboard_;
  EXPECT_EQ(yaml,
            "camera-initial-position: [1.5, 120, -220.25]\n"
            "camera-initial-rotation:\n"
            "  look-at: [2.5, 120, -220.25]");
  // The panel rounds to three decimals, while the copied YAML writes the numbers without padding.
  EXPECT_TRUE(shows(frame(draw), "[1.500, 120.000, -220.250]"));

  const auto python = tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, "-c", kYamlScript},
                                                             {.standard_input = yaml});
  ASSERT_TRUE(python.succeeded()) << python.start_error << python.standard_error;
  EXPECT_EQ(
      python.standard_output,
      R"({"camera-initial-position": [1.5, 120, -220.25], "camera-initial-rotation": {"look-at": [2.5, 120, -220.25]}})"
      "\n");

  // Both scopes must open before the values are applied: they clear the toggles, so the pose can
  // come only from the YAML, and afterwards remove what was applied.
  const SettingsScopedToggle position(kCameraInitialPosition, std::nullopt);
  const SettingsScopedToggle rotation(kCameraInitialRotation, std::nullopt);
  const auto values = tavik_feature_toggles::parse_feature_toggle_values(yaml);
  ASSERT_TRUE(values) << values.error();
  tavik_feature_toggles::apply_feature_toggle_values(*values);
  CameraDescription overridden;
  // The description sets no position or rotation itself; this flag lets the toggles supply them.
  overridden.allow_toggle_overrides = true;
  const CameraController copy = Camera::from_description(overridden);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(copy.rig.final_transform.position[i], controller.rig.final_transform.position[i], 1e-5F);
  }
  const glm::quat a = copy.rig.final_transform.rotation;
  const glm::quat b = controller.rig.final_transform.rotation;
  // A quaternion and its negation are the same rotation, so the sign of the dot product is
  // dropped. The look-at form carries no roll, and the comparison holds because the original pose
  // has a roll of zero.
  EXPECT_NEAR(std::abs(glm::dot(a, b)), 1.0F, 1e-5F);
}

}  // namespace
}  // namespace tavik_camera
