/*
 * Formats the two scene keys for log messages and registers the component types that the scene
 * runtime uses with a component store.
 */
#include "tavik_scene_runtime/scene_components.hpp"

#include <fmt/format.h>

#include "tavik_entity/components.hpp"
#include "tavik_world_api/components.hpp"

namespace tavik_scene_runtime {
namespace scene_system {

// The version tells apart two models that used the same slot in turn: slot 4 at version 2 prints
// as RuntimeModelKey(4v2).
std::string RuntimeModelKey::debug_text() const {
  return fmt::format("RuntimeModelKey({}v{})", key.index, key.version);
}
std::string ModelInstanceKey::debug_text() const {
  return fmt::format("ModelInstanceKey({}v{})", key.index, key.version);
}

}  // namespace scene_system

void register_scene_runtime_components(tavik_entity::ComponentStore& store) {
  store.register_component_type<scene_system::NodeComponent>();
  store.register_component_type<scene_system::ModelInstanceComponent>();
  store.register_component_type<tavik_world_api::components::CarControlsComponent>();
  store.register_component_type<tavik_entity::components::NameComponent>();
  store.register_component_type<animation_composer::AnimationControllerComponent>();
}

}  // namespace tavik_scene_runtime
