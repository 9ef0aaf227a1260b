/*
 * Adds, removes and reads components whose type is known only at run time, by type id or by type
 * path. A path goes through the registry, which registers the type in the store, builds a
 * component from the value and hands it back to the store under its type id. A type's entry pairs
 * a storage with the set of entities that hold the type; the two change together, and the change
 * is then pushed to a log per type that readers follow with their own cursor. Unknown paths and
 * values that do not convert are returned as errors, while a dead entity or an unregistered type
 * id stops the program.
 */
#include "tavik_entity/component_store.hpp"

#include "tavik_entity/component_type_registry.hpp"

#include <fmt/format.h>

namespace tavik_entity {

void ComponentStore::require_alive(Entity entity) const {
  // A component given to a freed index would be inherited by the next entity to receive it.
  if (!entities_.is_alive(entity.index)) TAVIK_PANIC("{} is not a live entity", entity);
}

// The live set stores each index under itself, so the result equals the argument; the lookup is
// there for its check, and a freed index panics.
Entity ComponentStore::live(Entity entity) const {
  const std::uint32_t* index = entities_.alive().get(entity.index);
  if (index == nullptr) tavik_foundation::panic_index_out_of_bounds(entity.index, entities_.alive().sparse().size());
  return Entity{*index};
}

bool ComponentStore::add_component_reflected(Entity entity, tavik_reflect::TypeId type_id,
                                             tavik_reflect::ReflectRef value) {
  const auto found = types_.find(type_id);
  if (found == types_.end()) {
    TAVIK_PANIC(
        "Component of type {} has not been registered through `ComponentStore::register_component_type()` or "
        "`ComponentStore::add_component()`",
        value.type_path());
  }
  require_alive(entity);
  TypeEntry& entry = found->second;
  // Read before the insert, because it chooses the log: a first add to entity 5 goes to added_, a
  // second one to updated_.
  const bool held = entry.entities.contains(entity);
  // A value that does not convert leaves here, before the entity set or a log has changed.
  if (!entry.storage->insert_reflected(entity.index, value)) return false;
  if (held) {
    updated_[type_id].push(entity.index);
  } else {
    entry.entities.insert(entity);
    added_[type_id].push(entity.index);
  }
  return true;
}

std::expected<void, ComponentRegistryError> ComponentStore::add_component_by_name(const ComponentTypeRegistry& registry,
                                                                                  Entity entity,
                                                                                  std::string_view type_path,
                                                                                  tavik_reflect::ReflectRef value) {
  return registry.add_component(*this, entity, type_path, value);
}

void ComponentStore::remove_component_of(tavik_reflect::TypeId type_id, Entity entity, std::string_view type_path) {
  const auto found = types_.find(type_id);
  // The erase doubles as the test: it returns 0 when the entity does not hold the type.
  if (found == types_.end() || found->second.entities.erase(entity) == 0) {
    TAVIK_PANIC("{} does not have component of type {}", entity, type_path);
  }
  found->second.storage->remove_entity(entity.index);
  removed_[type_id].push(entity.index);
}

void ComponentStore::despawn(Entity entity) {
  for (const RegisteredComponentType& type : registered_) {
    TypeEntry& entry = types_.at(type.type_id);
    if (entry.entities.erase(entity) == 0) continue;
    entry.storage->remove_entity(entity.index);
    removed_[type.type_id].push(entity.index);
  }
  // Freed only after the loop, so no component is left under the index once it can be handed out
  // again.
  entities_.free(entity.index);
}

const tavik_collections::DynComponentStorage* ComponentStore::storage(tavik_reflect::TypeId type_id) const {
  const auto found = types_.find(type_id);
  return found == types_.end() ? nullptr : found->second.storage.get();
}

// The set sorts by entity and merges repeats: entries 5, 3, 5 come out as 3, 5. Without a log for
// the type the cursor stays as it was.
std::set<Entity> ComponentStore::read_log(const LogMap& logs, tavik_reflect::TypeId type_id, ChangeCursor& cursor) {
  const auto found = logs.find(type_id);
  if (found == logs.end()) return {};
  std::set<Entity> out;
  for (const std::uint32_t index : found->second.read_since(cursor)) out.insert(Entity{index});
  return out;
}

std::string ComponentRegistryError::message() const {
  switch (kind) {
    case Kind::NotRegistered: return fmt::format("Component type '{}' has not been registered", type_path);
    case Kind::ConstructionFailed:
      return fmt::format("Failed to construct component of type '{}' from the reflected value", type_path);
  }
  return {};
}

const ComponentRegistration* ComponentTypeRegistry::find(std::string_view type_path) const {
  const auto found = entries_.find(type_path);
  return found == entries_.end() ? nullptr : &found->second;
}

std::expected<void, ComponentRegistryError> ComponentTypeRegistry::add_component(
    ComponentStore& store, Entity entity, std::string_view type_path, tavik_reflect::ReflectRef value) const {
  const ComponentRegistration* registration = find(type_path);
  if (registration == nullptr) {
    return std::unexpected(ComponentRegistryError{ComponentRegistryError::Kind::NotRegistered, std::string(type_path)});
  }
  // Must come before the add, which panics on an unregistered type. The type stays registered when
  // the conversion below fails.
  registration->register_in_store(store);
  auto component = registration->build_from_value(value);
  if (!component) {
    return std::unexpected(
        ComponentRegistryError{ComponentRegistryError::Kind::ConstructionFailed, std::string(type_path)});
  }
  const bool added = store.add_component_reflected(entity, registration->type_id, component->as_ref());
  TAVIK_ASSERT(added, "a component built by its own type does not convert into it");
  return {};
}

}  // namespace tavik_entity
