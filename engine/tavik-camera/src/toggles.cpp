/*
 * Registers the camera's feature toggles with their starting values and describes two of the
 * toggle value types as JSON schemas. A rotation's schema offers three one-key objects, all
 * wrapped by the same helper, and the first of them nests the schema of the three angles. With a
 * generator, both types go through its named definitions; without one, the rotation schema is
 * built by a local generator set to inline its subschemas.
 */
#include "tavik_camera/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_feature_toggles {

Json ToggleValue<tavik_camera::YawPitchRoll>::json_schema() {
  const Json number = ToggleValue<float>::json_schema();
  return Json{{"description", "Initial camera Yaw, Pitch and Roll in degrees."},
              {"type", "object"},
              {"properties", {{"yaw_degrees", number}, {"pitch_degrees", number}, {"roll_degrees", number}}},
              {"required", {"yaw_degrees", "pitch_degrees", "roll_degrees"}}};
}

Json ToggleValue<tavik_camera::YawPitchRoll>::json_schema(SchemaGenerator& generator) {
  return generator.definition("tavik_camera::YawPitchRoll", "YawPitchRoll",
                              [](SchemaGenerator&) { return json_schema(); });
}

namespace {

// Requiring the one key and refusing any other keeps the wrapped forms apart, since oneOf accepts
// a value only when exactly one alternative matches: {"look-at": [0, 1, 0]} fits the second and
// fails the other two.
Json single_key(const char* name, Json schema) {
  return Json{{"type", "object"},
              {"properties", {{name, std::move(schema)}}},
              {"required", {name}},
              {"additionalProperties", false}};
}

Json camera_rotation_schema(SchemaGenerator& generator) {
  return Json{{"oneOf",
               {single_key("yaw-pitch-roll", schema_of<tavik_camera::YawPitchRoll>(generator)),
                single_key("look-at", ToggleValue<std::array<float, 3>>::json_schema()),
                single_key("quat", ToggleValue<std::array<float, 4>>::json_schema())}}};
}

}  // namespace

Json ToggleValue<tavik_camera::CameraRotation>::json_schema() {
  SchemaGenerator inline_all({.inline_subschemas = true});
  return camera_rotation_schema(inline_all);
}

Json ToggleValue<tavik_camera::CameraRotation>::json_schema(SchemaGenerator& generator) {
  return generator.definition("tavik_camera::CameraRotation", "CameraRotation", camera_rotation_schema);
}

}  // namespace tavik_feature_toggles

namespace tavik_camera {

// nullopt stands for "not set", so the position and rotation of a camera's description stay in
// force until a value is given here.
TAVIK_FEATURE_TOGGLE(kCameraInitialPosition, "f56e7d1bde01ad18", std::nullopt);
TAVIK_FEATURE_TOGGLE(kCameraInitialRotation, "d135ae723525bae6", std::nullopt);
TAVIK_FEATURE_TOGGLE(kEnableCameraRecordingButton, "5fd6f8f0b03fddb7", false);
TAVIK_FEATURE_TOGGLE(kVerticalFovOverride, "d06e0a1babe19f65", std::nullopt);
TAVIK_FEATURE_TOGGLE(kMinIso, "517fa5f37072e5b0", 100.0F);
TAVIK_FEATURE_TOGGLE(kMaxIso, "7b4035efe184562d", 6400.0F);
TAVIK_FEATURE_TOGGLE(kDefaultFocalLength, "c2e182417a409f92", 18.0F);
// Optional because zero is a usable step: set to 0 it holds the rig still, while unset leaves the
// caller's time step in force.
TAVIK_FEATURE_TOGGLE(kFixedCameraTimeStep, "f389a427c897150b", std::nullopt);
TAVIK_FEATURE_TOGGLE(kFreeFlySpeed, "3ce8c31c20a99974", 6.0F);
TAVIK_FEATURE_TOGGLE(kFreeFlyBoostSpeed, "6a338e202e7e147d", 120.0F);
TAVIK_FEATURE_TOGGLE(kFreeFlyLookSensitivity, "b5b5260b1ba67795", 0.05F);
TAVIK_FEATURE_TOGGLE(kFineCameraControl, "4ad9d3fd52a4c2b9", false);
TAVIK_FEATURE_TOGGLE(kCameraTranslationSpeed, "d7d8024ee12413d1", 5.0F);
TAVIK_FEATURE_TOGGLE(kCameraRotationSpeed, "1a8802f8be13b0dd", 60.0F);
TAVIK_FEATURE_TOGGLE(kUnnamedCameraValue, "2d1596001f2df580", 0.0F);
TAVIK_FEATURE_TOGGLE(kUpdateDriverSwitch, "7dec5dc983486f70", false);

}  // namespace tavik_camera
