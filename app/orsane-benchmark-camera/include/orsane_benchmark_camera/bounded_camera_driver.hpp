#pragma once
// Photo mode's own free camera: W/A/S/D/E/Q (or the gamepad's left stick and
// triggers) fly it, the right mouse button held (or the right stick) turns
// it, Space boosts, and the camera precision toggle (4ad9d3fd52a4c2b9) slows
// it down. Its speeds follow the lens: a wide lens moves fast sideways and
// slowly forwards, a long one the reverse. A step that would take the camera
// out of its box is not taken. Unlike `tavik_camera::FreeFlyDriver` it reads
// the photo-mode camera toggles (`camera_driver_toggles`) every frame.
//
// Render thread only.

#include <glm/vec3.hpp>

#include "orsane_benchmark_camera/photo_mode.hpp"
#include "tavik_camera/controller.hpp"

namespace orsane_benchmark_camera {

// Where the camera may be: the bounds themselves count as inside.
struct CameraBox {
  glm::vec3 min{0.0F};
  glm::vec3 max{0.0F};

  bool contains(const glm::vec3& point) const;
};

// Side and forward speeds (metres per second) of a lens of `focal_length_mm`:
// from (6, 2) at 8 mm to (1, 6) at 200 mm, linear between, clamped outside.
struct LensSpeeds {
  float side = 0.0F;
  float forward = 0.0F;
};
LensSpeeds lens_speeds(float focal_length_mm);

// The camera-space move of one frame's input, each axis in -1..1 and the
// vector's length at most 1: x right (D/A), y up (E/Q), z forward (W/S).
glm::vec3 move_input(const tavik_camera::CameraInput& input);

class BoundedCameraDriver final : public tavik_camera::CameraDriver {
 public:
  // `settings`, when given, receives the smoothing written to the rig each frame.
  explicit BoundedCameraDriver(CameraBox box, FreeCameraSmoothing* settings = nullptr)
      : box_(box), settings_(settings) {}

  // Nothing: the camera moves only with its input.
  void apply(tavik_camera::CameraController&, float) override {}
  // Smoothing, move and turn of one frame of `delta_time` seconds.
  void handle_input(tavik_camera::CameraController& controller, const tavik_camera::CameraInput& input,
                    float delta_time) override;

  const CameraBox& box() const { return box_; }

 private:
  CameraBox box_;
  FreeCameraSmoothing* settings_;
};

}  // namespace orsane_benchmark_camera
