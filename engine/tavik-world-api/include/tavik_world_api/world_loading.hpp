#pragma once
// Turning the entity records of a world asset into entities with components.
// A world asset stores each component as its type path and its reflected
// value in the binary value encoding; the loader decodes the value, finds the
// type in the component-type registry and adds the converted component to the
// world's store. Used on the thread that owns the world's store.
//
// A world loads whole or not at all: when a component fails, the entities
// this call created are despawned again before the error is returned, so the
// scene system never sees a half-loaded world. Types registered in the store
// on the way stay registered.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tavik_entity/component_store.hpp"
#include "tavik_entity/component_type_registry.hpp"
#include "tavik_reflect/value_codec.hpp"

namespace tavik_world_api {

// One component of an entity record: its type path and its encoded reflected value.
struct ComponentData {
  std::string type_name;
  std::vector<std::uint8_t> value;

  bool operator==(const ComponentData&) const = default;
};

// One entity record of a world asset: its components in authored order.
struct EntityAsset {
  std::vector<ComponentData> components;

  bool operator==(const EntityAsset&) const = default;
};

// Why a world's entities could not be instantiated; names the failing record's type path.
struct WorldInstantiationError {
  enum class Kind {
    DeserializeComponent,  // the stored bytes are not an encoded value
    AddComponent,          // the type is unknown, or the value does not convert
  };
  Kind kind;
  std::string type_name;
  std::variant<tavik_reflect::ValueDecodeError, tavik_entity::ComponentRegistryError> source;

  // "Failed to deserialize component '<type path>'" or "Failed to add component '<type path>'".
  std::string message() const;
  // The cause's own text.
  std::string cause() const;
  // The message followed by its cause: "<message> -> <cause>".
  std::string report() const;
};

// The ten world component types, in this order: spawn, terrain, rigid body,
// collider, car physics, car controls, name, cloth, cloth collider, cloth plane.
// Each is registered in `store` and then in the returned registry.
tavik_entity::ComponentTypeRegistry build_world_component_registry(tavik_entity::ComponentStore& store);

// Creates one entity per record, in order, and adds its components in order;
// returns the entities, or the first failure (after despawning what it created).
std::expected<std::vector<tavik_entity::Entity>, WorldInstantiationError> instantiate_world_entities(
    std::span<const EntityAsset> entities, tavik_entity::ComponentStore& store,
    const tavik_entity::ComponentTypeRegistry& registry);

}  // namespace tavik_world_api
