/*
 * Converts camera rotations between angles, quaternions and their JSON or YAML form. A rotation is
 * written as a mapping with one key, the variant name, whose value is either the three angles or a
 * plain number array. Both formats find the variant by name and then share read_variant, whose
 * overloaded helpers pick the JSON or YAML reader. Parsing stops at the first problem and returns
 * its message as the error. to_quat and yaw_pitch_roll_degrees must keep the same axis order,
 * since the camera code splits and rebuilds rotations through them.
 */
#include "tavik_camera/rotation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>

namespace tavik_camera {

namespace {

using tavik_feature_toggles::invalid_length;
using tavik_feature_toggles::invalid_type;
using tavik_feature_toggles::invalid_value;
using tavik_feature_toggles::ToggleValue;

constexpr float kRotationDegreesToRadians = 0.017453292F;
constexpr float kRadiansToDegrees = 57.29578F;

// The order matters: an index into this list selects the member in field() and the flag in
// check_present.
constexpr std::array<std::string_view, 3> kFieldNames = {"yaw_degrees", "pitch_degrees", "roll_degrees"};
// The order must match the cases of read_variant, and the names those written by
// camera_rotation_to_json.
constexpr std::array<std::string_view, 3> kVariantNames = {"yaw-pitch-roll", "look-at", "quat"};
constexpr std::string_view kStructExpectation = "struct YawPitchRoll";
constexpr std::string_view kFiniteExpectation = "a finite f32";

// Any index above 1 yields roll, so an unknown name's index has to be filtered out before the
// call.
float& field(YawPitchRoll& angles, std::size_t index) {
  return index == 0 ? angles.yaw_degrees : index == 1 ? angles.pitch_degrees : angles.roll_degrees;
}

// Returns kFieldNames.size(), which is 3, for an unknown name.
std::size_t field_index(std::string_view name) {
  return static_cast<std::size_t>(std::find(kFieldNames.begin(), kFieldNames.end(), name) - kFieldNames.begin());
}

// Names only the first absent field in list order: with pitch and roll both absent the error
// mentions pitch_degrees.
FormResult<YawPitchRoll> check_present(const YawPitchRoll& angles, const std::array<bool, 3>& present) {
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (!present[i]) return std::unexpected(fmt::format("missing field `{}`", kFieldNames[i]));
  }
  return angles;
}

// A number beyond the float range (1e39) reads as an infinity, and one
// infinite angle, point or component makes every camera matrix NaN: such a
// value is refused like any other bad toggle value.
FormResult<float> finite_float_from_json(const Json& json) {
  auto value = ToggleValue<float>::from_json(json);
  if (value && !std::isfinite(*value)) return std::unexpected(invalid_value(json, kFiniteExpectation));
  return value;
}

FormResult<float> finite_float_from_yaml(const YamlNode& node) {
  auto value = ToggleValue<float>::from_yaml(node);
  if (value && !std::isfinite(*value)) {
    return std::unexpected(
        fmt::format("invalid value: {}, expected {}", tavik_feature_toggles::describe_yaml(node), kFiniteExpectation));
  }
  return value;
}

// A JSON array of exactly N numbers; a shorter one fails with `short_expectation`.
template <std::size_t N>
FormResult<std::array<float, N>> floats_from_json(const Json& json, std::string_view short_expectation) {
  if (!json.is_array()) return std::unexpected(invalid_type(json, short_expectation));
  // The length is checked before the elements, so a wrong count is reported even if an element is
  // bad as well.
  if (json.size() > N) return std::unexpected(invalid_length(json.size(), "fewer elements in array"));
  if (json.size() < N) return std::unexpected(invalid_length(json.size(), short_expectation));
  std::array<float, N> values{};
  for (std::size_t i = 0; i < N; ++i) {
    auto value = finite_float_from_json(json[i]);
    if (!value) return std::unexpected(std::move(value.error()));
    values[i] = *value;
  }
  return values;
}

// Goes through JSON so both formats share the length and finiteness checks. The type test comes
// first so that its error describes the YAML node.
template <std::size_t N>
FormResult<std::array<float, N>> floats_from_yaml(const YamlNode& node, std::string_view short_expectation) {
  if (!node.is_sequence()) return std::unexpected(invalid_type(node, short_expectation));
  auto json = tavik_feature_toggles::yaml_to_json(node);
  if (!json) return std::unexpected(std::move(json.error()));
  return floats_from_json<N>(*json, short_expectation);
}

std::string array_expectation(std::size_t n) { return fmt::format("an array of length {}", n); }

std::string unknown_variant(std::string_view name) {
  return fmt::format("unknown variant `{}`, expected one of `yaw-pitch-roll`, `look-at`, `quat`", name);
}

// Returns kVariantNames.size() for an unknown name; callers must test for that before
// read_variant.
std::size_t variant_index(std::string_view name) {
  return static_cast<std::size_t>(std::find(kVariantNames.begin(), kVariantNames.end(), name) - kVariantNames.begin());
}

// These overloads, with those of read_floats, let read_variant be written once for both formats.
FormResult<YawPitchRoll> read_angles(const Json& json) { return yaw_pitch_roll_from_json(json); }
FormResult<YawPitchRoll> read_angles(const YamlNode& node) { return yaw_pitch_roll_from_yaml(node); }

template <std::size_t N>
FormResult<std::array<float, N>> read_floats(const Json& json) {
  return floats_from_json<N>(json, array_expectation(N));
}
template <std::size_t N>
FormResult<std::array<float, N>> read_floats(const YamlNode& node) {
  return floats_from_yaml<N>(node, array_expectation(N));
}

// The index must already be known to be valid, because the default case reads any value other than
// 0 and 1 as a quaternion.
template <typename Payload>
FormResult<CameraRotation> read_variant(std::size_t index, const Payload& payload) {
  switch (index) {
    case 0: {
      auto angles = read_angles(payload);
      if (!angles) return std::unexpected(std::move(angles.error()));
      return CameraRotation{*angles};
    }
    case 1: {
      auto target = read_floats<3>(payload);
      if (!target) return std::unexpected(std::move(target.error()));
      return CameraRotation{CameraRotation::LookAt{glm::vec3((*target)[0], (*target)[1], (*target)[2])}};
    }
    default: {
      auto q = read_floats<4>(payload);
      if (!q) return std::unexpected(std::move(q.error()));
      // The text holds x, y, z, w while this glm constructor takes w first, so [0, 0, 0, 1] is the
      // identity. The components are stored as read, without normalising.
      return CameraRotation{CameraRotation::Quat{glm::quat((*q)[3], (*q)[0], (*q)[1], (*q)[2])}};
    }
  }
}

Json floats_to_json(std::initializer_list<float> values) {
  Json array = Json::array();
  for (const float v : values) array.push_back(ToggleValue<float>::to_json(v));
  return array;
}

}  // namespace

// Applied to a vector, roll about Z acts first, then pitch about X, then yaw about Y. Another
// order would no longer agree with the matrix terms read in yaw_pitch_roll_degrees.
glm::quat CameraRotation::to_quat(const YawPitchRoll& a) {
  const glm::quat yaw = glm::angleAxis(a.yaw_degrees * kRotationDegreesToRadians, glm::vec3(0.0F, 1.0F, 0.0F));
  const glm::quat pitch = glm::angleAxis(a.pitch_degrees * kRotationDegreesToRadians, glm::vec3(1.0F, 0.0F, 0.0F));
  const glm::quat roll = glm::angleAxis(a.roll_degrees * kRotationDegreesToRadians, glm::vec3(0.0F, 0.0F, 1.0F));
  return yaw * pitch * roll;
}

// Returns yaw and roll within -180 to 180 degrees and pitch within -90 to 90, so angles outside
// these come back as an equivalent set: a yaw of 270 returns as -90.
YawPitchRoll CameraRotation::yaw_pitch_roll_degrees(const glm::quat& rotation) {
  // R = Ry Rx Rz; glm stores columns, so R(row, column) = m[column][row].
  const glm::mat3 m = glm::mat3_cast(glm::normalize(rotation));
  // In this order the third column is (sin yaw * cos pitch, -sin pitch, cos yaw * cos pitch). The
  // clamp stops a rounding excess just over 1 from turning asin into NaN.
  const float sin_pitch = std::clamp(-m[2][1], -1.0F, 1.0F);
  const float pitch = std::asin(sin_pitch);
  float yaw = 0.0F;
  float roll = 0.0F;
  // Both atan2 calls rely on a shared cos pitch factor that cancels out, but near 90 degrees it
  // vanishes and leaves only noise.
  if (std::abs(sin_pitch) < 0.9999999F) {
    yaw = std::atan2(m[2][0], m[2][2]);
    roll = std::atan2(m[0][1], m[1][1]);
  } else {
    // Looking straight up or down: yaw and roll turn about one axis; keep it all in yaw.
    yaw = std::atan2(-m[0][2], m[0][0]);
  }
  return {yaw * kRadiansToDegrees, pitch * kRadiansToDegrees, roll * kRadiansToDegrees};
}

Json yaw_pitch_roll_to_json(const YawPitchRoll& a) {
  Json object = Json::object();
  object["yaw_degrees"] = ToggleValue<float>::to_json(a.yaw_degrees);
  object["pitch_degrees"] = ToggleValue<float>::to_json(a.pitch_degrees);
  object["roll_degrees"] = ToggleValue<float>::to_json(a.roll_degrees);
  return object;
}

// Accepts an array in the order yaw, pitch, roll, or an object with all three names.
FormResult<YawPitchRoll> yaw_pitch_roll_from_json(const Json& json) {
  YawPitchRoll angles;
  if (json.is_array()) {
    for (std::size_t i = 0; i < 3; ++i) {
      if (i >= json.size()) {
        // [10, 20] fails here with length 2. An array that is too long is refused only after its
        // first three numbers have been read, so a bad number among them is reported first.
        return std::unexpected(invalid_length(i, fmt::format("{} with 3 elements", kStructExpectation)));
      }
      auto value = finite_float_from_json(json[i]);
      if (!value) return std::unexpected(std::move(value.error()));
      field(angles, i) = *value;
    }
    if (json.size() > 3) return std::unexpected(invalid_length(json.size(), "fewer elements in array"));
    return angles;
  }
  if (json.is_object()) {
    std::array<bool, 3> present{};
    for (const auto& [name, value] : json.items()) {
      const std::size_t index = field_index(name);
      // Unknown names are skipped, not refused, and their values are never checked.
      if (index == kFieldNames.size()) continue;
      auto number = finite_float_from_json(value);
      if (!number) return std::unexpected(std::move(number.error()));
      field(angles, index) = *number;
      present[index] = true;
    }
    return check_present(angles, present);
  }
  return std::unexpected(invalid_type(json, kStructExpectation));
}

// Unlike the JSON reader this takes no sequence, only a mapping. A null counts as a mapping with
// nothing in it and so reports the first field as missing.
FormResult<YawPitchRoll> yaw_pitch_roll_from_yaml(const YamlNode& node) {
  // A null in any letter case, by the toggles' strict test.
  if (tavik_feature_toggles::is_yaml_null(node))
    return std::unexpected(fmt::format("missing field `{}`", kFieldNames[0]));
  if (!node.is_mapping()) {
    return std::unexpected(
        fmt::format("unexpected node: {}, expected mapping start", tavik_feature_toggles::describe_yaml(node)));
  }
  YawPitchRoll angles;
  std::array<bool, 3> present{};
  for (std::size_t entry = 0; entry < node.items.size(); ++entry) {
    const std::size_t index = field_index(node.keys[entry]);
    if (index == kFieldNames.size()) continue;
    // Keys and items are parallel lists in which a name can occur twice; without this test the
    // later value would silently win.
    if (present[index]) return std::unexpected(fmt::format("duplicate field `{}`", kFieldNames[index]));
    auto number = finite_float_from_yaml(node.items[entry]);
    if (!number) return std::unexpected(std::move(number.error()));
    field(angles, index) = *number;
    present[index] = true;
  }
  return check_present(angles, present);
}

// Writes the form that camera_rotation_from_json reads, with the quaternion as x, y, z, w.
Json camera_rotation_to_json(const CameraRotation& rotation) {
  Json object = Json::object();
  if (const auto* angles = std::get_if<YawPitchRoll>(&rotation.value)) {
    object["yaw-pitch-roll"] = yaw_pitch_roll_to_json(*angles);
  } else if (const auto* look_at = std::get_if<CameraRotation::LookAt>(&rotation.value)) {
    object["look-at"] = floats_to_json({look_at->target.x, look_at->target.y, look_at->target.z});
  } else {
    const glm::quat& q = std::get<CameraRotation::Quat>(rotation.value).rotation;
    object["quat"] = floats_to_json({q.x, q.y, q.z, q.w});
  }
  return object;
}

// A bare string can't carry a value, so it always fails, but a known name such as "look-at" gets a
// type error and any other name an unknown-variant error.
FormResult<CameraRotation> camera_rotation_from_json(const Json& json) {
  if (json.is_string()) {
    const auto& name = json.get_ref<const std::string&>();
    if (variant_index(name) == kVariantNames.size()) return std::unexpected(unknown_variant(name));
    return std::unexpected(invalid_type(json, "newtype variant"));
  }
  if (!json.is_object()) return std::unexpected(invalid_type(json, "enum CameraRotation"));
  // Must precede begin(), since an empty object has no member to read.
  if (json.size() != 1) return std::unexpected(invalid_value(json, "map with a single key"));
  const auto member = json.begin();
  const std::size_t index = variant_index(member.key());
  if (index == kVariantNames.size()) return std::unexpected(unknown_variant(member.key()));
  return read_variant(index, member.value());
}

// Follows the same steps as the JSON reader, with a scalar in place of the string. The
// single-entry check guards the accesses to element 0 below it.
FormResult<CameraRotation> camera_rotation_from_yaml(const YamlNode& node) {
  if (node.is_scalar()) {
    if (variant_index(node.text) == kVariantNames.size()) return std::unexpected(unknown_variant(node.text));
    return std::unexpected(invalid_type(node, "newtype variant"));
  }
  if (!node.is_mapping()) return std::unexpected(invalid_type(node, "enum CameraRotation"));
  if (node.items.size() != 1) return std::unexpected(invalid_type(node, "map with a single key"));
  const std::size_t index = variant_index(node.keys[0]);
  if (index == kVariantNames.size()) return std::unexpected(unknown_variant(node.keys[0]));
  return read_variant(index, node.items[0]);
}

FormResult<InitialPosition> initial_position_from_json(const Json& json) {
  auto values = floats_from_json<3>(json, array_expectation(3));
  if (!values) return std::unexpected(std::move(values.error()));
  return InitialPosition{glm::vec3((*values)[0], (*values)[1], (*values)[2])};
}

bool operator==(const YawPitchRoll& a, const YawPitchRoll& b) {
  return a.yaw_degrees == b.yaw_degrees && a.pitch_degrees == b.pitch_degrees && a.roll_degrees == b.roll_degrees;
}

// Compares what is stored, not the resulting orientation: angles never equal a quaternion for the
// same turn, and q differs from -q. The index test also ensures that the std::get calls on b can't
// throw.
bool operator==(const CameraRotation& a, const CameraRotation& b) {
  if (a.value.index() != b.value.index()) return false;
  if (const auto* angles = std::get_if<YawPitchRoll>(&a.value)) return *angles == std::get<YawPitchRoll>(b.value);
  if (const auto* look_at = std::get_if<CameraRotation::LookAt>(&a.value)) {
    return look_at->target == std::get<CameraRotation::LookAt>(b.value).target;
  }
  const glm::quat& qa = std::get<CameraRotation::Quat>(a.value).rotation;
  const glm::quat& qb = std::get<CameraRotation::Quat>(b.value).rotation;
  return qa.x == qb.x && qa.y == qb.y && qa.z == qb.z && qa.w == qb.w;
}

}  // namespace tavik_camera
