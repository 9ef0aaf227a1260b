#pragma once
// `CameraRotation`: how a starting camera orientation is written in settings:
// yaw, pitch and roll in degrees, a point to look at, or a quaternion. Its JSON
// and YAML forms are those of the camera's initial-rotation toggle:
//
//   {"yaw-pitch-roll": {"yaw_degrees": 90, "pitch_degrees": 0, "roll_degrees": 0}}
//   {"look-at": [0, 0, 0]}
//   {"quat": [x, y, z, w]}
//
// Readers return the whole value or the first error, as the toggle readers'
// texts ("missing field `yaw_degrees`", "invalid length 2, expected struct
// YawPitchRoll with 3 elements", ...). A number that is no finite 32-bit
// float (1e39 narrows to an infinity) is refused. Pure functions.

#include <variant>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "tavik_feature_toggles/value_forms.hpp"

namespace tavik_camera {

using tavik_feature_toggles::FormResult;
using tavik_feature_toggles::Json;
using tavik_feature_toggles::YamlNode;

// Angles in degrees, composed about Y, then X, then Z.
struct YawPitchRoll {
  float yaw_degrees = 0.0F;
  float pitch_degrees = 0.0F;
  float roll_degrees = 0.0F;
};

struct CameraRotation {
  struct LookAt {
    glm::vec3 target{0.0F};
  };
  struct Quat {
    glm::quat rotation{1.0F, 0.0F, 0.0F, 0.0F};
  };

  std::variant<YawPitchRoll, LookAt, Quat> value;

  // q = qY(yaw) qX(pitch) qZ(roll).
  static glm::quat to_quat(const YawPitchRoll& angles);
  // The inverse of `to_quat`: yaw and roll in -180..180, pitch in -90..90.
  static YawPitchRoll yaw_pitch_roll_degrees(const glm::quat& rotation);
};

// The camera's initial-position setting: x, y, z.
struct InitialPosition {
  glm::vec3 position{0.0F};
};

Json yaw_pitch_roll_to_json(const YawPitchRoll& angles);
FormResult<YawPitchRoll> yaw_pitch_roll_from_json(const Json& json);
FormResult<YawPitchRoll> yaw_pitch_roll_from_yaml(const YamlNode& node);

Json camera_rotation_to_json(const CameraRotation& rotation);
FormResult<CameraRotation> camera_rotation_from_json(const Json& json);
FormResult<CameraRotation> camera_rotation_from_yaml(const YamlNode& node);

FormResult<InitialPosition> initial_position_from_json(const Json& json);

bool operator==(const YawPitchRoll& a, const YawPitchRoll& b);
bool operator==(const CameraRotation& a, const CameraRotation& b);

}  // namespace tavik_camera
