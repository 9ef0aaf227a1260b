#include "tavik_scene_runtime/character_controller.hpp"

namespace tavik_scene_runtime::character_controller {

TAVIK_FEATURE_TOGGLE(kUseController, "9343c3a04732b178", true);
TAVIK_FEATURE_TOGGLE(kControllerValueA, "9cc0ca73bd6f43f5", 0.27F);
TAVIK_FEATURE_TOGGLE(kControllerValueB, "cfd67bd5d30bab9d", 0.1F);
TAVIK_FEATURE_TOGGLE(kControllerFlag, "e1cbe6b5a2ebd452", false);

ControllerInput controller_input(const ControllerState& state) {
  const glm::quat to_local = glm::inverse(state.facing);
  ControllerInput input{};
  for (std::size_t i = 0; i < 3; ++i) {
    const glm::vec3 offset = to_local * (state.future_positions[i] - state.position);
    input[2 * i] = offset.x;
    input[2 * i + 1] = offset.z;
    const glm::vec3 direction = to_local * (state.future_facings[i] * glm::vec3(0.0F, 0.0F, 1.0F));
    input[6 + 2 * i] = direction.x;
    input[6 + 2 * i + 1] = direction.z;
  }
  return input;
}

}  // namespace tavik_scene_runtime::character_controller
