#pragma once
// The camera rig: a position driver, a rotation driver and an exponential
// smoothing driver, evaluated in that order. `CameraRig::update` moves the
// final transform towards the driver targets; renderers read only the final
// transform (through `Camera::new_frame`). A plain value owned by its
// controller; not shared between threads.

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace tavik_camera {

struct CameraRig {
  struct PositionDriver {
    glm::vec3 position{0.0F};
  };
  struct RotationDriver {
    glm::quat rotation{1.0F, 0.0F, 0.0F, 0.0F};
  };
  // Smoothness in seconds: 0 follows the target at once.
  struct SmoothingDriver {
    float position_smoothness = 0.2F;
    float rotation_smoothness = 0.2F;
  };
  struct FinalTransform {
    glm::quat rotation{1.0F, 0.0F, 0.0F, 0.0F};
    glm::vec3 position{0.0F};
  };

  PositionDriver position_driver;
  RotationDriver rotation_driver;
  SmoothingDriver smoothing;
  FinalTransform final_transform;
  // The first update places the final transform on the targets; later ones smooth.
  bool started = false;

  // Moves each smoothed quantity by the fraction 1 - e^(-8 dt / max(s, 0.00001))
  // of its remaining distance; rotations by a normalised linear blend along the
  // shorter arc.
  void update(float dt);
};

// The fraction of the remaining distance a smoothed quantity covers in `dt`.
float smoothing_fraction(float smoothness, float dt);

}  // namespace tavik_camera
