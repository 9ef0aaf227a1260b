#pragma once
// The camera's development settings (feature toggles) and the toggle forms of
// its setting types. Any thread may read them; readers take each toggle's lock
// for one read.

#include <nlohmann/json.hpp>
#include <optional>

#include "tavik_camera/rotation.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"

template <>
struct tavik_feature_toggles::ToggleValue<tavik_camera::YawPitchRoll> {
  static std::string type_name() { return "tavik_camera::YawPitchRoll"; }
  static Json to_json(const tavik_camera::YawPitchRoll& v) { return tavik_camera::yaw_pitch_roll_to_json(v); }
  static FormResult<tavik_camera::YawPitchRoll> from_json(const Json& json) {
    return tavik_camera::yaw_pitch_roll_from_json(json);
  }
  static FormResult<tavik_camera::YawPitchRoll> from_yaml(const YamlNode& node) {
    return tavik_camera::yaw_pitch_roll_from_yaml(node);
  }
  static Json json_schema();
  static Json json_schema(SchemaGenerator& generator);
  static bool equal(const tavik_camera::YawPitchRoll& a, const tavik_camera::YawPitchRoll& b) { return a == b; }
};

template <>
struct tavik_feature_toggles::ToggleValue<tavik_camera::CameraRotation> {
  static std::string type_name() { return "tavik_camera::CameraRotation"; }
  static Json to_json(const tavik_camera::CameraRotation& v) { return tavik_camera::camera_rotation_to_json(v); }
  static FormResult<tavik_camera::CameraRotation> from_json(const Json& json) {
    return tavik_camera::camera_rotation_from_json(json);
  }
  static FormResult<tavik_camera::CameraRotation> from_yaml(const YamlNode& node) {
    return tavik_camera::camera_rotation_from_yaml(node);
  }
  static Json json_schema();
  static Json json_schema(SchemaGenerator& generator);
  static bool equal(const tavik_camera::CameraRotation& a, const tavik_camera::CameraRotation& b) { return a == b; }
};

template <>
struct tavik_feature_toggles::ToggleValue<tavik_camera::InitialPosition> {
  static std::string type_name() { return "std::array<f32, 3>"; }
  static Json to_json(const tavik_camera::InitialPosition& v) {
    return Json::array({ToggleValue<float>::to_json(v.position.x), ToggleValue<float>::to_json(v.position.y),
                        ToggleValue<float>::to_json(v.position.z)});
  }
  static FormResult<tavik_camera::InitialPosition> from_json(const Json& json) {
    return tavik_camera::initial_position_from_json(json);
  }
  static FormResult<tavik_camera::InitialPosition> from_yaml(const YamlNode& node) {
    return from_yaml_via_json<tavik_camera::InitialPosition>(node);
  }
  static Json json_schema() { return ToggleValue<std::array<float, 3>>::json_schema(); }
  static bool equal(const tavik_camera::InitialPosition& a, const tavik_camera::InitialPosition& b) {
    return a.position == b.position;
  }
};

namespace tavik_camera {

using tavik_feature_toggles::FeatureToggle;

// Named settings.
extern constinit const FeatureToggle<std::optional<InitialPosition>> kCameraInitialPosition;  // f56e7d1bde01ad18
extern constinit const FeatureToggle<std::optional<CameraRotation>> kCameraInitialRotation;   // d135ae723525bae6
extern constinit const FeatureToggle<bool> kEnableCameraRecordingButton;                      // 5fd6f8f0b03fddb7

// Vertical field of view (degrees) replacing a description's, when overrides are allowed.
extern constinit const FeatureToggle<std::optional<float>> kVerticalFovOverride;  // d06e0a1babe19f65
extern constinit const FeatureToggle<float> kMinIso;                              // 517fa5f37072e5b0, 100
extern constinit const FeatureToggle<float> kMaxIso;                              // 7b4035efe184562d, 6400
extern constinit const FeatureToggle<float> kDefaultFocalLength;                  // c2e182417a409f92, 18 mm
// When present, the rig advances by this many seconds per frame instead of the frame time.
extern constinit const FeatureToggle<std::optional<float>> kFixedCameraTimeStep;  // f389a427c897150b
extern constinit const FeatureToggle<float> kFreeFlySpeed;                        // 3ce8c31c20a99974, 6 units/s
extern constinit const FeatureToggle<float> kFreeFlyBoostSpeed;                   // 6a338e202e7e147d, 120 units/s
extern constinit const FeatureToggle<float> kFreeFlyLookSensitivity;              // b5b5260b1ba67795, 0.05 deg/unit
// Free-fly rates times 0.1.
extern constinit const FeatureToggle<bool> kFineCameraControl;  // 4ad9d3fd52a4c2b9
// Exported with a recorded camera spline.
extern constinit const FeatureToggle<float> kCameraTranslationSpeed;  // d7d8024ee12413d1, 5
extern constinit const FeatureToggle<float> kCameraRotationSpeed;     // 1a8802f8be13b0dd, 60
// Registered for the settings files that name them; nothing here reads them.
extern constinit const FeatureToggle<float> kUnnamedCameraValue;  // 2d1596001f2df580, 0
extern constinit const FeatureToggle<bool> kUpdateDriverSwitch;   // 7dec5dc983486f70, false

}  // namespace tavik_camera
