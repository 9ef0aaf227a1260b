/*
 * Holds the camera's rotation and position settings to exact results. Tables of JSON and YAML
 * texts go through the toggle readers, and outcome turns each result, value or error, into one
 * string to compare. Further tests convert angles to quaternions and back, let a Python process
 * judge samples against the rotation toggle's JSON schema, and look toggles up in the global
 * registry by identifier. Nothing here sets a toggle, so the tests do not depend on each other's
 * order.
 */
#include "tavik_camera/rotation.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include <gtest/gtest.h>
#include <glm/gtc/quaternion.hpp>

#include "tavik_camera/toggles.hpp"
#include "tavik_feature_toggles/form_definitions.hpp"
#include "tavik_feature_toggles/registry.hpp"
#include "tavik_foundation/testing/subprocess.hpp"

namespace tavik_camera {
namespace {

using tavik_feature_toggles::ToggleValue;
using OptionalRotation = std::optional<CameraRotation>;

// Either the value written back as JSON, or the reader's error.
template <typename Result>
std::string outcome(const Result& result) {
  // No JSON text begins with this prefix, so a refused input can never compare equal to a row that
  // expects a value.
  if (!result) return "error: " + result.error();
  // The result's own value_type picks the writer, which lets one helper serve optional rotations,
  // plain rotations and positions. Numbers come back in floating-point form: an input of 90 is
  // written as 90.0.
  return ToggleValue<typename Result::value_type>::to_json(*result).dump();
}

// One table row: the name labels a failure, the text is the reader's input, and expected is the
// complete string that outcome must give, so error wording is compared word for word.
struct FormCase {
  const char* name;
  const char* text;
  const char* expected;
};

// Reads the optional form, in which null is a value of its own and is written back as null. The
// angles may come as a map or as an array of three, and both are written back as a map.
TEST(CameraRotationForms, ReadsJson) {
  // The last row marks the edge of the finite check: 3.4028234663852886e38 is the largest finite
  // float, so it is accepted and keeps its digits, while 1e39 is refused.
  const FormCase cases[] = {
      {"Absent", "null", "null"},
      {"YawPitchRoll", R"({"yaw-pitch-roll": {"yaw_degrees": 90, "pitch_degrees": -5.5, "roll_degrees": 0}})",
       R"({"yaw-pitch-roll":{"yaw_degrees":90.0,"pitch_degrees":-5.5,"roll_degrees":0.0}})"},
      {"MembersInAnyOrderUnknownSkipped",
       R"({"yaw-pitch-roll": {"roll_degrees": 3, "extra": {"deep": [true]}, "yaw_degrees": 1, "pitch_degrees": 2}})",
       R"({"yaw-pitch-roll":{"yaw_degrees":1.0,"pitch_degrees":2.0,"roll_degrees":3.0}})"},
      {"YawPitchRollArray", R"({"yaw-pitch-roll": [1, 2, 3]})",
       R"({"yaw-pitch-roll":{"yaw_degrees":1.0,"pitch_degrees":2.0,"roll_degrees":3.0}})"},
      {"ShortArray", R"({"yaw-pitch-roll": [1, 2]})",
       "error: invalid length 2, expected struct YawPitchRoll with 3 elements"},
      {"LongArray", R"({"yaw-pitch-roll": [1, 2, 3, 4]})", "error: invalid length 4, expected fewer elements in array"},
      {"MissingField", R"({"yaw-pitch-roll": {"yaw_degrees": 1, "pitch_degrees": 2}})",
       "error: missing field `roll_degrees`"},
      {"NotAStruct", R"({"yaw-pitch-roll": "x"})", "error: invalid type: string \"x\", expected struct YawPitchRoll"},
      {"NotANumber", R"({"yaw-pitch-roll": [1, "2", 3]})", "error: invalid type: string \"2\", expected f32"},
      {"BareVariantName", R"("quat")", "error: invalid type: string \"quat\", expected newtype variant"},
      {"UnknownVariant", R"({"spin": [1, 2, 3]})",
       "error: unknown variant `spin`, expected one of `yaw-pitch-roll`, `look-at`, `quat`"},
      {"LookAt", R"({"look-at": [1, 2.5, -3]})", R"({"look-at":[1.0,2.5,-3.0]})"},
      {"LookAtLong", R"({"look-at": [1, 2, 3, 4]})", "error: invalid length 4, expected fewer elements in array"},
      {"LookAtShort", R"({"look-at": [1, 2]})", "error: invalid length 2, expected an array of length 3"},
      {"Quat", R"({"quat": [0, 0.5, 0, 1]})", R"({"quat":[0.0,0.5,0.0,1.0]})"},
      {"QuatShort", R"({"quat": [0, 0, 1]})", "error: invalid length 3, expected an array of length 4"},
      // Past the float range a number narrows to an infinity.
      {"InfiniteYaw", R"({"yaw-pitch-roll": {"yaw_degrees": 1e39, "pitch_degrees": 0, "roll_degrees": 0}})",
       "error: invalid value: floating point `1e+39`, expected a finite f32"},
      {"InfiniteRollInArray", R"({"yaw-pitch-roll": [0, 0, -1e39]})",
       "error: invalid value: floating point `-1e+39`, expected a finite f32"},
      {"InfiniteLookAt", R"({"look-at": [0, 1e39, 0]})",
       "error: invalid value: floating point `1e+39`, expected a finite f32"},
      {"InfiniteQuat", R"({"quat": [0, 0, 0, 1e300]})",
       "error: invalid value: floating point `1e+300`, expected a finite f32"},
      {"LargestFloat", R"({"look-at": [3.4028234663852886e38, 0, 0]})",
       R"({"look-at":[3.4028234663852886e+38,0.0,0.0]})"},
  };
  for (const FormCase& c : cases) {
    // Json::parse throws on malformed text, so each row has to be well-formed JSON; the expected
    // errors come from from_json, which runs after parsing.
    EXPECT_EQ(outcome(ToggleValue<OptionalRotation>::from_json(tavik_feature_toggles::Json::parse(c.text))), c.expected)
        << c.name;
  }
}

// YAML is stricter than JSON in two ways here: the angles must be a mapping, so a sequence is
// refused, and a repeated field is an error. An unquoted null in any letter case counts as a
// mapping without fields, hence the complaint about yaw_degrees, while a quoted one is an ordinary
// string.
TEST(CameraRotationForms, ReadsYaml) {
  // The DuplicateField row also lacks roll_degrees, yet expects the duplicate to be reported:
  // repetition is noticed while reading, before absent fields are. A non-finite angle is quoted as
  // it was written, 1e39, but in look-at and quat as the parsed number, 1e+39.
  const FormCase cases[] = {
      {"YawPitchRoll", "yaw-pitch-roll:\n  yaw_degrees: 90\n  pitch_degrees: 0\n  roll_degrees: 1.5\n",
       R"({"yaw-pitch-roll":{"yaw_degrees":90.0,"pitch_degrees":0.0,"roll_degrees":1.5}})"},
      {"NestedUnknownSkipped",
       "yaw-pitch-roll:\n  note: {a: [1, {b: 2}]}\n  yaw_degrees: 1\n  pitch_degrees: 2\n  roll_degrees: 3\n",
       R"({"yaw-pitch-roll":{"yaw_degrees":1.0,"pitch_degrees":2.0,"roll_degrees":3.0}})"},
      {"DuplicateField", "yaw-pitch-roll:\n  yaw_degrees: 1\n  pitch_degrees: 2\n  pitch_degrees: 3\n",
       "error: duplicate field `pitch_degrees`"},
      {"SequenceRefused", "yaw-pitch-roll: [1, 2, 3]\n", "error: unexpected node: a sequence, expected mapping start"},
      {"NullInAnyCase", "yaw-pitch-roll: NuLl\n", "error: missing field `yaw_degrees`"},
      {"QuotedNull", "yaw-pitch-roll: 'null'\n", "error: unexpected node: a scalar \"null\", expected mapping start"},
      {"MissingField", "yaw-pitch-roll:\n  yaw_degrees: 1\n  roll_degrees: 3\n",
       "error: missing field `pitch_degrees`"},
      {"LookAt", "look-at: [0, 10, -2]\n", R"({"look-at":[0.0,10.0,-2.0]})"},
      {"Quat", "quat: [0, 0, 0, 1]\n", R"({"quat":[0.0,0.0,0.0,1.0]})"},
      {"BareVariantName", "look-at\n", "error: invalid type: a scalar \"look-at\", expected newtype variant"},
      {"InfinitePitch", "yaw-pitch-roll:\n  yaw_degrees: 0\n  pitch_degrees: 1e39\n  roll_degrees: 0\n",
       "error: invalid value: a scalar \"1e39\", expected a finite f32"},
      {"YamlInfinity", "yaw-pitch-roll:\n  yaw_degrees: .inf\n  pitch_degrees: 0\n  roll_degrees: 0\n",
       "error: invalid value: a scalar \".inf\", expected a finite f32"},
      {"YamlNaNInQuat", "quat: [0, 0, .nan, 1]\n", "error: invalid value: floating point `nan`, expected a finite f32"},
      {"InfiniteLookAt", "look-at: [0, 0, 1e39]\n",
       "error: invalid value: floating point `1e+39`, expected a finite f32"},
  };
  for (const FormCase& c : cases) {
    const auto document = tavik_feature_toggles::parse_yaml_document(c.text);
    // The next line dereferences the document, so a text that does not parse has to end the test
    // here.
    ASSERT_TRUE(document) << c.name;
    EXPECT_EQ(outcome(ToggleValue<CameraRotation>::from_yaml(*document)), c.expected) << c.name;
  }
}

// A position is a bare array of three numbers with no variant name around it. Too few and too many
// elements give different messages, as they do for look-at.
TEST(CameraRotationForms, InitialPositionJson) {
  const FormCase cases[] = {
      {"Absent", "null", "null"},
      {"Position", "[1, 2, 3.5]", "[1.0,2.0,3.5]"},
      {"Long", "[1, 2, 3, 4]", "error: invalid length 4, expected fewer elements in array"},
      {"Short", "[1, 2]", "error: invalid length 2, expected an array of length 3"},
      {"NotArray", R"({"x": 1})", "error: invalid type: a map, expected an array of length 3"},
      {"Infinite", "[1, 1e39, 3]", "error: invalid value: floating point `1e+39`, expected a finite f32"},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(
        outcome(ToggleValue<std::optional<InitialPosition>>::from_json(tavik_feature_toggles::Json::parse(c.text))),
        c.expected)
        << c.name;
  }
}

// The round trip alone would also pass if both conversions shared a wrong sign or axis, so known
// directions are checked as well.
TEST(CameraRotationAngles, YawPitchRollRoundTrips) {
  const glm::quat yaw90 = CameraRotation::to_quat({90.0F, 0.0F, 0.0F});
  // Forward is +Z, and a yaw of 90 degrees must carry it to +X. A turn in the opposite sense would
  // give x = -1 and fail.
  const glm::vec3 forward = yaw90 * glm::vec3(0.0F, 0.0F, 1.0F);
  EXPECT_NEAR(forward.x, 1.0F, 1e-6F);
  EXPECT_NEAR(forward.z, 0.0F, 1e-6F);

  // Pitch stays strictly between -90 and 90 degrees. At either end yaw and roll turn about the
  // same axis, many triples describe one rotation, and comparing angle by angle would mean
  // nothing.
  const YawPitchRoll angles[] = {{90.0F, 0.0F, 0.0F}, {-30.0F, 20.0F, 10.0F}, {170.0F, -80.0F, -45.0F}};
  for (const YawPitchRoll& a : angles) {
    const YawPitchRoll back = CameraRotation::yaw_pitch_roll_degrees(CameraRotation::to_quat(a));
    // The tolerance is a thousandth of a degree, wider than for the direction vectors, because the
    // angles pass through trigonometry in both directions in single precision.
    EXPECT_NEAR(back.yaw_degrees, a.yaw_degrees, 1e-3F);
    EXPECT_NEAR(back.pitch_degrees, a.pitch_degrees, 1e-3F);
    EXPECT_NEAR(back.roll_degrees, a.roll_degrees, 1e-3F);
  }
  // Pitch turns about X after yaw: a positive pitch looks down (+Y is up, +Z forward).
  const glm::vec3 down = CameraRotation::to_quat({0.0F, 30.0F, 0.0F}) * glm::vec3(0.0F, 0.0F, 1.0F);
  // The sine of 30 degrees is 0.5, so the forward vector drops by half its length.
  EXPECT_NEAR(down.y, -0.5F, 1e-6F);
}

// python3's jsonschema validates samples against the toggle's schema document.
constexpr const char* kValidateScript = R"(
import json, sys
from jsonschema import Draft202012Validator
schema = json.loads(sys.argv[1])
defs = schema["$defs"]
assert sorted(defs) == ["CameraRotation", "YawPitchRoll"], sorted(defs)
assert json.dumps(schema).count('"#/$defs/YawPitchRoll"') == 1
Draft202012Validator.check_schema(schema)
validator = Draft202012Validator(schema)
good = [None, {"yaw-pitch-roll": {"yaw_degrees": 1, "pitch_degrees": 2.5, "roll_degrees": 0, "x": 1}},
        {"look-at": [0, 0, 0]}, {"quat": [0, 0, 0, 1]}]
bad = [{"yaw-pitch-roll": {"yaw_degrees": 1, "pitch_degrees": 2}}, {"look-at": [0, 0]},
       {"quat": [0, 0, 0, 1, 2]}, {"look-at": [0, 0, 0], "quat": [0, 0, 0, 1]}, {"spin": [1]}, "quat",
       {"look-at": ["a", 0, 0]}]
for sample in good:
    assert validator.is_valid(sample), sample
for sample in bad:
    assert not validator.is_valid(sample), sample
print("ok")
)";

// The samples pin down two less obvious rules: an unknown member beside the three angles is
// allowed, but an object naming two variants at once is refused.
TEST(CameraRotationSchema, PythonJsonSchemaAcceptsAndRefuses) {
  const std::string schema = kCameraInitialRotation->json_schema().dump();
  // The script travels as the argument of -c and the schema as the one after it, which the script
  // reads as sys.argv[1]. A failed assertion in Python ends the process with a non-zero status and
  // a traceback on standard error.
  const auto result =
      tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, "-c", kValidateScript, schema}, {});
  ASSERT_TRUE(result.succeeded()) << result.start_error << result.standard_error << "\n" << schema;
  // The script prints this after its last assertion, so the text proves that it ran to the end.
  EXPECT_EQ(result.standard_output, "ok\n");
}

// The identifiers are written out, so a toggle whose identifier or value type changes fails here.
TEST(CameraToggles, EveryToggleIsRegisteredWithItsType) {
  const struct {
    const char* id;
    const char* type;
  } toggles[] = {
      {"f56e7d1bde01ad18", "std::optional<std::array<f32, 3>>"},
      {"d135ae723525bae6", "std::optional<tavik_camera::CameraRotation>"},
      {"d06e0a1babe19f65", "std::optional<f32>"},
      {"5fd6f8f0b03fddb7", "bool"},
      {"517fa5f37072e5b0", "f32"},
      {"7b4035efe184562d", "f32"},
      {"c2e182417a409f92", "f32"},
      {"f389a427c897150b", "std::optional<f32>"},
      {"3ce8c31c20a99974", "f32"},
      {"6a338e202e7e147d", "f32"},
      {"b5b5260b1ba67795", "f32"},
      {"4ad9d3fd52a4c2b9", "bool"},
      {"d7d8024ee12413d1", "f32"},
      {"1a8802f8be13b0dd", "f32"},
      {"2d1596001f2df580", "f32"},
      {"7dec5dc983486f70", "bool"},
  };
  for (const auto& t : toggles) {
    const std::string type = tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
        t.id, [](const tavik_feature_toggles::DynFeatureToggle* toggle) {
          // An unknown identifier reaches the callback as a null pointer. Answering "missing"
          // turns that into an ordinary mismatch that names the identifier, instead of a null
          // dereference.
          return toggle == nullptr ? std::string("missing") : std::string(toggle->type_name());
        });
    EXPECT_EQ(type, t.type) << t.id;
  }
  // These two identifiers are the hashes of their dev.yaml keys.
  for (const char* name : {"camera-initial-position", "camera-initial-rotation"}) {
    // Here the identifier is computed from the key, so renaming a key without its toggle is
    // caught. The returned pointer is only compared with null, never followed.
    EXPECT_NE(tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
                  tavik_feature_toggles::feature_toggle_id(name), [](const auto* toggle) { return toggle; }),
              nullptr)
        << name;
  }
}

}  // namespace
}  // namespace tavik_camera
