/*
 * Fills the component registry and turns entity records into live entities. Each stored value is
 * decoded, then handed with its type path to the registry, which converts it and adds it to the
 * store. Both failures leave through one path that despawns the entities created so far.
 */
#include "tavik_world_api/world_loading.hpp"

#include <fmt/format.h>

#include "tavik_entity/components.hpp"
#include "tavik_world_api/components.hpp"

namespace tavik_world_api {

using tavik_entity::ComponentStore;
using tavik_entity::ComponentTypeRegistry;
using tavik_entity::Entity;

namespace {

// The comma fold runs left to right, so each type is in the store before the registry gets it, and
// the types keep the order of the argument list.
template <typename... Components>
void register_components(ComponentStore& store, ComponentTypeRegistry& registry) {
  ((store.register_component_type<Components>(), registry.register_type<Components>()), ...);
}

}  // namespace

std::string WorldInstantiationError::message() const {
  switch (kind) {
    case Kind::DeserializeComponent: return fmt::format("Failed to deserialize component '{}'", type_name);
    case Kind::AddComponent: return fmt::format("Failed to add component '{}'", type_name);
  }
  // Reached only when `kind` holds a value outside the enumeration.
  return {};
}

std::string WorldInstantiationError::cause() const {
  if (const auto* decode = std::get_if<tavik_reflect::ValueDecodeError>(&source)) {
    return fmt::format("{} at byte {}", decode->message, decode->offset);
  }
  return std::get<tavik_entity::ComponentRegistryError>(source).message();
}

std::string WorldInstantiationError::report() const { return message() + " -> " + cause(); }

ComponentTypeRegistry build_world_component_registry(ComponentStore& store) {
  using namespace components;
  ComponentTypeRegistry registry;
  register_components<SpawnComponent, TerrainComponent, RigidBodyComponent, ColliderComponent, CarPhysicsComponent,
                      CarControlsComponent, tavik_entity::components::NameComponent, ClothComponent,
                      ClothColliderComponent, ClothPlaneComponent>(store, registry);
  return registry;
}

std::expected<std::vector<Entity>, WorldInstantiationError> instantiate_world_entities(
    std::span<const EntityAsset> entities, ComponentStore& store, const ComponentTypeRegistry& registry) {
  std::vector<Entity> created;
  created.reserve(entities.size());
  // Captures `created` by reference, so it sees the entities present at the time of the failure
  // and not at its definition.
  const auto fail = [&](WorldInstantiationError error) -> std::unexpected<WorldInstantiationError> {
    for (const Entity entity : created) store.despawn(entity);
    return std::unexpected(std::move(error));
  };

  for (const EntityAsset& record : entities) {
    const Entity entity = store.create_entity();
    // Recorded before any component is added; otherwise a failure in this record would leave its
    // half-filled entity in the store.
    created.push_back(entity);
    for (const ComponentData& component : record.components) {
      auto value = tavik_reflect::decode_value(component.value);
      if (!value) {
        return fail(
            {WorldInstantiationError::Kind::DeserializeComponent, component.type_name, std::move(value.error())});
      }
      auto added = registry.add_component(store, entity, component.type_name, tavik_reflect::reflect(*value));
      if (!added) {
        return fail({WorldInstantiationError::Kind::AddComponent, component.type_name, std::move(added.error())});
      }
    }
  }
  return created;
}

}  // namespace tavik_world_api
