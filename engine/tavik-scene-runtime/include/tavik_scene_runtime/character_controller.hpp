#pragma once
// The character controller's side of motion matching: the controller state a
// motion-matched character carries (where it stands and faces now, where it
// is predicted to be and face next) and the 12-value controller input the
// matcher's query takes from it. Pure functions; any thread (the settings are
// read under their own locks).

#include <array>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_scene_runtime::character_controller {

// Off: every motion-matching query carries the idle input instead of the trajectory.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kUseController;  // 9343c3a04732b178, true
// Registered; read by nothing here.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kControllerValueA;  // 9cc0ca73bd6f43f5, 0.27
extern constinit const tavik_feature_toggles::FeatureToggle<float> kControllerValueB;  // cfd67bd5d30bab9d, 0.1
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kControllerFlag;     // e1cbe6b5a2ebd452, false

struct ControllerState {
  glm::vec3 position{0.0F};
  glm::quat facing{1.0F, 0.0F, 0.0F, 0.0F};  // turns +z (forward) into the facing
  std::array<glm::vec3, 3> future_positions{};
  std::array<glm::quat, 3> future_facings{glm::quat(1, 0, 0, 0), glm::quat(1, 0, 0, 0), glm::quat(1, 0, 0, 0)};
};

// Ground-plane (x, z) of the three future positions, then of the three future
// facing directions, all in the character's own frame.
using ControllerInput = std::array<float, 12>;

// Standing still and facing +z.
inline constexpr ControllerInput kIdleControllerInput = {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1};

ControllerInput controller_input(const ControllerState& state);

}  // namespace tavik_scene_runtime::character_controller
