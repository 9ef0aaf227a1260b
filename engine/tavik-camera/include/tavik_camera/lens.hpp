#pragma once
// The optical settings of the physical camera: sensor type and size, aperture,
// shutter, ISO range, focal length and focus distance, and the vertical field
// of view and aspect ratio they give. Plain values.

#include <cstdint>

#include <glm/vec2.hpp>

namespace tavik_camera {

struct CameraSensor {
  enum class Kind : std::uint32_t {
    Custom = 0,                     // a = width, b = height (mm)
    CustomVariableAspectRatio = 1,  // a = width (mm), b = aspect ratio; follows the viewport
    ApsC = 2,                       // 23.6 x 15.6 mm
    FullFrame = 3,                  // 35.9 x 23.9 mm
  };

  Kind kind = Kind::FullFrame;
  float a = 0.0F;
  float b = 0.0F;

  static CameraSensor custom(float width, float height) { return {Kind::Custom, width, height}; }
  static CameraSensor variable_aspect(float width, float aspect) {
    return {Kind::CustomVariableAspectRatio, width, aspect};
  }
  static CameraSensor aps_c() { return {Kind::ApsC, 0.0F, 0.0F}; }
  static CameraSensor full_frame() { return {Kind::FullFrame, 0.0F, 0.0F}; }

  // Width and height in millimetres.
  glm::vec2 size() const;
  // Width over height.
  float aspect_ratio() const;
};

// Display texts of the sensor kinds, by tag.
const char* sensor_label(CameraSensor::Kind kind);

// The focal length a new lens starts with: the default-lens setting
// ("c2e182417a409f92", 18 mm) as it reads now.
float default_focal_length();

struct CameraLens {
  CameraSensor sensor = CameraSensor::full_frame();
  float f_stop = 1.4F;
  float shutter_time = 0.033F;  // seconds
  float target_iso = 3200.0F;
  float min_iso = 100.0F;
  float max_iso = 6400.0F;
  float focal_length = default_focal_length();  // millimetres
  float focus_distance = 1.0F;                  // metres
};

// Vertical field of view in degrees; it follows the sensor height alone.
float vertical_fov_degrees(const CameraLens& lens);

}  // namespace tavik_camera
