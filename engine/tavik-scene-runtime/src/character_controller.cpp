/*
 * Turns the four positions and orientations of a controller state into twelve floats relative to
 * entry 0, and exposes the toggle that lets a caller use neutral features instead.
 */
#include "tavik_scene_runtime/character_controller.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_scene_runtime::character_controller {

TAVIK_FEATURE_TOGGLE(kUseController, "9343c3a04732b178", true);
TAVIK_FEATURE_TOGGLE(kControllerValueA, "9cc0ca73bd6f43f5", 0.27F);
TAVIK_FEATURE_TOGGLE(kControllerValueB, "cfd67bd5d30bab9d", 0.1F);
TAVIK_FEATURE_TOGGLE(kControllerFlag, "e1cbe6b5a2ebd452", false);

namespace {

// 2(u.v)u + (s^2 - u.u)v + 2s(u x v): the rotation by (u, s), without dividing by its length.
glm::vec3 rotate(const glm::vec3& u, float s, const glm::vec3& v) {
  return 2.0F * glm::dot(u, v) * u + (s * s - glm::dot(u, u)) * v + 2.0F * s * glm::cross(u, v);
}

}  // namespace

TrajectoryFeatures trajectory_features(const CharacterControllerState& state) {
  const glm::quat& reference = state.orientations[0];
  // The conjugate of the reference takes world directions into the character's frame.
  const glm::vec3 u(-reference.x, -reference.y, -reference.z);
  const float s = reference.w;
  TrajectoryFeatures features{};
  // Slots 0 to 5 hold the x and z offsets of entries 1 to 3, slots 6 to 11 their x and z facing,
  // so entry 3 fills 4, 5, 10 and 11. Height is dropped only after the rotation.
  for (std::size_t i = 1; i < 4; ++i) {
    const glm::vec3 offset = rotate(u, s, state.positions[i] - state.positions[0]);
    features[2 * (i - 1)] = offset.x;
    features[2 * (i - 1) + 1] = offset.z;
    const glm::quat& r = state.orientations[i];
    // The +Z axis turned by r, written out as the third column of its rotation matrix; the
    // identity gives (0, 0, 1).
    const glm::vec3 forward(2.0F * (r.x * r.z + r.w * r.y), 2.0F * (r.y * r.z - r.w * r.x),
                            r.w * r.w - r.x * r.x - r.y * r.y + r.z * r.z);
    const glm::vec3 direction = rotate(u, s, forward);
    features[6 + 2 * (i - 1)] = direction.x;
    features[6 + 2 * (i - 1) + 1] = direction.z;
  }
  return features;
}

bool trajectory_features_enabled() { return kUseController.get(); }

}  // namespace tavik_scene_runtime::character_controller
