#pragma once
// `ComponentTypeRegistry`: component types by type path, for code that knows a
// component only by the path and reflected value stored in a world asset. Each
// entry carries the type's identity and its operations (register in a store,
// build from a reflected value, remove from an entity, descriptor). Built at
// world load, used on the loading thread, then dropped; it owns its keys.

#include "tavik_entity/component_store.hpp"

#include "tavik_reflect/reflect.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavik_entity {

struct ComponentRegistryError {
  enum class Kind { NotRegistered, ConstructionFailed };
  Kind kind;
  std::string type_path;

  // "Component type '{}' has not been registered" or
  // "Failed to construct component of type '{}' from the reflected value".
  std::string message() const;
};

struct ComponentRegistration {
  tavik_reflect::TypeId type_id;
  void (*register_in_store)(ComponentStore&);
  // A boxed component of the type, or none when the value does not convert.
  std::optional<tavik_reflect::ReflectBox> (*build_from_value)(tavik_reflect::ReflectRef);
  // Removes the entity's component of the type; stops the program when it has none.
  void (*remove_from_entity)(ComponentStore&, Entity);
  const tavik_reflect::TypeInfo& (*type_info)();
};

template <tavik_reflect::Reflected T>
ComponentRegistration component_registration() {
  return ComponentRegistration{
      tavik_reflect::TypeId::of<T>(),
      [](ComponentStore& store) { store.register_component_type<T>(); },
      [](tavik_reflect::ReflectRef value) -> std::optional<tavik_reflect::ReflectBox> {
        auto component = tavik_reflect::from_reflect<T>(value);
        if (!component) return std::nullopt;
        return tavik_reflect::boxed(std::move(*component));
      },
      [](ComponentStore& store, Entity entity) { store.remove_component<T>(entity); },
      &tavik_reflect::type_info_of<T>,
  };
}

class ComponentTypeRegistry {
 public:
  // Keyed by the descriptor's type path; an entry under the same path is replaced.
  template <tavik_reflect::Reflected T>
  void register_type() {
    entries_.insert_or_assign(tavik_reflect::type_info_of<T>().type_path, component_registration<T>());
  }

  // Exact, case-sensitive match.
  const ComponentRegistration* find(std::string_view type_path) const;
  std::size_t len() const { return entries_.size(); }

  // Registers the type in the store, converts `value` and adds the component to the entity.
  std::expected<void, ComponentRegistryError> add_component(ComponentStore& store, Entity entity,
                                                            std::string_view type_path,
                                                            tavik_reflect::ReflectRef value) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, ComponentRegistration, Hash, std::equal_to<>> entries_;
};

}  // namespace tavik_entity
