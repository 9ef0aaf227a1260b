#include "tavik_camera/rig.hpp"

#include <algorithm>
#include <cmath>

namespace tavik_camera {

float smoothing_fraction(float smoothness, float dt) {
  // No smoothing follows the target even in a step that takes no time (a
  // frame whose clock is held), where the exponential would not move at all.
  if (!(smoothness > 0.0F)) return 1.0F;
  return 1.0F - std::exp(-8.0F * dt / std::max(smoothness, 0.00001F));
}

void CameraRig::update(float dt) {
  if (!started) {
    started = true;
    final_transform = {glm::normalize(rotation_driver.rotation), position_driver.position};
    return;
  }
  const float move = smoothing_fraction(smoothing.position_smoothness, dt);
  final_transform.position += (position_driver.position - final_transform.position) * move;

  const float turn = smoothing_fraction(smoothing.rotation_smoothness, dt);
  const glm::quat from = glm::normalize(final_transform.rotation);
  glm::quat to = glm::normalize(rotation_driver.rotation);
  if (glm::dot(from, to) < 0.0F) {
    to = -to;
  }
  final_transform.rotation = glm::normalize(from * (1.0F - turn) + to * turn);
}

}  // namespace tavik_camera
