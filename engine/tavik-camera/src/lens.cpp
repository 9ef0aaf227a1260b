/*
 * Derives a sensor's size, aspect ratio and label from its kind, and the vertical field of view
 * from sensor height and focal length.
 */
#include "tavik_camera/lens.hpp"

#include <cmath>

#include "tavik_camera/toggles.hpp"

namespace tavik_camera {

glm::vec2 CameraSensor::size() const {
  switch (kind) {
    case Kind::Custom: return {a, b};
    // Here b is the width-to-height ratio; for Custom it is the height.
    case Kind::CustomVariableAspectRatio: return {a, a / b};
    case Kind::ApsC: return {23.6F, 15.6F};
    case Kind::FullFrame: break;
  }
  return {35.9F, 23.9F};
}

float CameraSensor::aspect_ratio() const {
  if (kind == Kind::CustomVariableAspectRatio) {
    return b;
  }
  const glm::vec2 s = size();
  return s.x / s.y;
}

const char* sensor_label(CameraSensor::Kind kind) {
  switch (kind) {
    case CameraSensor::Kind::Custom: return "Custom";
    case CameraSensor::Kind::CustomVariableAspectRatio: return "Custom with Variable Aspect Ratio";
    case CameraSensor::Kind::ApsC: return "ApsC";
    case CameraSensor::Kind::FullFrame: break;
  }
  return "Full Frame";
}

float default_focal_length() { return kDefaultFocalLength.get(); }

// A height of 13.365 with a focal length of 16.13 gives 2 * atan(0.4143), about 45 degrees. The
// focal length must not be zero.
float vertical_fov_degrees(const CameraLens& lens) {
  const float height = lens.sensor.size().y;
  return 2.0F * std::atan(height / (2.0F * lens.focal_length)) * 57.29578F;
}

}  // namespace tavik_camera
