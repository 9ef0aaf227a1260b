#pragma once
// The character controller's side of motion matching: the controller state a
// motion-matched character carries (where it stands and faces now, where it
// is predicted to be and face next) and the 12-value trajectory block the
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

// The samples a motion-matched character's trajectory is read from: sample 0
// of each is the character itself (where it stands, how it is turned), samples
// 1 to 3 where it is predicted to be and face next. An orientation turns +z
// (forward) into the facing.
struct CharacterControllerState {
  std::array<glm::quat, 4> orientations{glm::quat(1, 0, 0, 0), glm::quat(1, 0, 0, 0), glm::quat(1, 0, 0, 0),
                                        glm::quat(1, 0, 0, 0)};
  std::array<glm::vec3, 4> positions{};
};

// Ground-plane (x, z) of the three later positions' offsets, then of the three
// later orientations' forward directions, all in the frame of sample 0.
using TrajectoryFeatures = std::array<float, 12>;

// No displacement, every sample facing straight ahead.
inline constexpr TrajectoryFeatures kNeutralTrajectoryFeatures = {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1};

// The quaternions are used as stored: one of squared length L scales what it turns by L.
TrajectoryFeatures trajectory_features(const CharacterControllerState& state);
// Whether queries carry `trajectory_features` rather than the neutral block (read on every call).
bool trajectory_features_enabled();

}  // namespace tavik_scene_runtime::character_controller
