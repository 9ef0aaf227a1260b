#pragma once
// `ComponentStore`: the per-world registry of entities and their components.
// For every component type it keeps a dense store keyed by entity index (boxed
// as a reflected `DynComponentStorage`), the ordered set of entities holding
// the type, and three event logs (added, updated, removed) that systems read
// incrementally with their own cursors. Components are added typed, from a
// reflected value under a type identity, or by type path through a
// `ComponentTypeRegistry`. Every result comes out in ascending entity index.
//
// Misuse (getting, updating or removing a component the entity does not hold,
// touching a freed entity) stops the program with a message naming the entity
// and the type path. Adding a component the entity already holds replaces it
// and records an update. Thread safety: none; the store belongs to its world
// and is used on the thread that updates that world.

#include "tavik_entity/component_event_log.hpp"
#include "tavik_entity/entity.hpp"
#include "tavik_entity/entity_allocator.hpp"

#include "tavik_collections/reflect_dense_vec.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_reflect/reflect.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavik_entity {

class ComponentTypeRegistry;
struct ComponentRegistryError;

template <typename T>
struct ComponentItem {
  Entity entity;
  const T& component;
};

template <typename A, typename B>
struct ComponentPairItem {
  Entity entity;
  const A& first;
  const B& second;
};

struct RegisteredComponentType {
  const tavik_reflect::TypeInfo* descriptor;
  tavik_reflect::TypeId type_id;
};

class ComponentStore {
 public:
  ComponentStore() = default;
  ComponentStore(const ComponentStore&) = delete;
  ComponentStore& operator=(const ComponentStore&) = delete;

  // The oldest freed index first, else a fresh one (index 0 is never handed out).
  Entity create_entity() { return Entity{entities_.allocate()}; }
  bool is_alive(Entity entity) const { return entities_.is_alive(entity.index); }

  // Makes T known to the store; registering again changes nothing.
  template <tavik_reflect::Reflected T>
  void register_component_type() {
    const tavik_reflect::TypeId id = tavik_reflect::TypeId::of<T>();
    if (types_.contains(id)) return;
    registered_.push_back({&tavik_reflect::type_info_of<T>(), id});
    types_.emplace(id,
                   TypeEntry{tavik_collections::make_component_storage<T>(), {}, &tavik_reflect::type_path_of<T>()});
  }

  // Registers T if needed and gives the entity the component; a component it already holds is replaced.
  template <tavik_reflect::Reflected T>
  void add_component(Entity entity, T component) {
    require_alive(entity);
    register_component_type<T>();
    const tavik_reflect::TypeId id = tavik_reflect::TypeId::of<T>();
    TypeEntry& entry = types_.at(id);
    const bool replaced = !entry.entities.insert(entity).second;
    dense_store<T>(entry).insert(entity.index, std::move(component));
    (replaced ? updated_ : added_)[id].push(entity.index);
  }

  // Converts `value` into the registered type `type_id` and gives it to the entity (replacing one it
  // holds). Answers false, changing nothing, when the value does not convert. An unregistered type
  // stops the program.
  bool add_component_reflected(Entity entity, tavik_reflect::TypeId type_id, tavik_reflect::ReflectRef value);

  // Looks `type_path` up in the registry, registers the type, converts `value` and adds it.
  std::expected<void, ComponentRegistryError> add_component_by_name(const ComponentTypeRegistry& registry,
                                                                    Entity entity, std::string_view type_path,
                                                                    tavik_reflect::ReflectRef value);

  template <tavik_reflect::Reflected T>
  const T& get(Entity entity) const {
    const auto found = types_.find(tavik_reflect::TypeId::of<T>());
    if (found == types_.end()) tavik_panic("no entry found for key");
    const auto& store = dense_store<T>(found->second);
    const T* component = store.get(entity.index);
    if (component == nullptr) tavik_foundation::panic_index_out_of_bounds(entity.index, store.sparse().size());
    return *component;
  }

  template <tavik_reflect::Reflected T>
  const T* try_get(Entity entity) const {
    const auto found = types_.find(tavik_reflect::TypeId::of<T>());
    if (found == types_.end()) return nullptr;
    return dense_store<T>(found->second).get(entity.index);
  }

  template <tavik_reflect::Reflected T>
  void update_component(Entity entity, T component) {
    const tavik_reflect::TypeId id = tavik_reflect::TypeId::of<T>();
    const auto found = types_.find(id);
    if (found == types_.end() || !found->second.entities.contains(entity)) {
      TAVIK_PANIC("{} does not have a component of type {} to update", entity, tavik_reflect::type_path_of<T>());
    }
    *dense_store<T>(found->second).get_mut(entity.index) = std::move(component);
    updated_[id].push(entity.index);
  }

  template <tavik_reflect::Reflected T>
  void remove_component(Entity entity) {
    remove_component_of(tavik_reflect::TypeId::of<T>(), entity, tavik_reflect::type_path_of<T>());
  }
  // The same for a type known by identity (a registry's remove-from-entity operation).
  void remove_component_of(tavik_reflect::TypeId type_id, Entity entity, std::string_view type_path);

  // Removes every component of the entity (recording each removal) and frees its index.
  void despawn(Entity entity);

  // ---- iteration and change reads: owned snapshots, ascending entity index, each entity once.
  // The store must not change while a result is being walked.

  template <tavik_reflect::Reflected T>
  std::set<Entity> entities_with() const {
    const auto found = types_.find(tavik_reflect::TypeId::of<T>());
    return found == types_.end() ? std::set<Entity>{} : found->second.entities;
  }

  template <tavik_reflect::Reflected T>
  std::vector<ComponentItem<T>> iter() const {
    return items<T>(entities_with<T>());
  }

  template <tavik_reflect::Reflected A, tavik_reflect::Reflected B>
  std::vector<ComponentPairItem<A, B>> iter_pair() const {
    const std::set<Entity> a = entities_with<A>();
    const std::set<Entity> b = entities_with<B>();
    std::vector<Entity> both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    std::vector<ComponentPairItem<A, B>> out;
    out.reserve(both.size());
    for (const Entity entity : both) out.push_back({live(entity), get<A>(entity), get<B>(entity)});
    return out;
  }

  // Entities that received T since the cursor and still hold it.
  template <tavik_reflect::Reflected T>
  std::vector<ComponentItem<T>> added_since(ChangeCursor& cursor) const {
    return still_holding<T>(read_log(added_, tavik_reflect::TypeId::of<T>(), cursor));
  }
  // Entities whose T was replaced since the cursor and that still hold it.
  template <tavik_reflect::Reflected T>
  std::vector<ComponentItem<T>> updated_since(ChangeCursor& cursor) const {
    return still_holding<T>(read_log(updated_, tavik_reflect::TypeId::of<T>(), cursor));
  }
  // Entities that lost T since the cursor; they may hold it again, or be freed.
  template <tavik_reflect::Reflected T>
  std::vector<Entity> removed_since(ChangeCursor& cursor) const {
    const std::set<Entity> removed = read_log(removed_, tavik_reflect::TypeId::of<T>(), cursor);
    return {removed.begin(), removed.end()};
  }

  // ---- reflection access

  const std::vector<RegisteredComponentType>& registered_types() const { return registered_; }
  // The type's whole store, reflected as a map from entity index to component; null when not registered.
  const tavik_collections::DynComponentStorage* storage(tavik_reflect::TypeId type_id) const;

 private:
  using LogMap = std::unordered_map<tavik_reflect::TypeId, ComponentEventLog>;

  struct TypeEntry {
    std::unique_ptr<tavik_collections::DynComponentStorage> storage;
    std::set<Entity> entities;
    const std::string* type_path;
  };

  template <typename T>
  static tavik_collections::DenseVec<T>& dense_store(TypeEntry& entry) {
    auto* store = entry.storage->downcast<T>();
    TAVIK_ASSERT(store != nullptr, "the store of {} holds another type", *entry.type_path);
    return *store;
  }
  template <typename T>
  static const tavik_collections::DenseVec<T>& dense_store(const TypeEntry& entry) {
    const auto* store = std::as_const(*entry.storage).downcast<T>();
    TAVIK_ASSERT(store != nullptr, "the store of {} holds another type", *entry.type_path);
    return *store;
  }

  void require_alive(Entity entity) const;
  // The entity as the live table knows it; a set naming a freed index is a broken invariant.
  Entity live(Entity entity) const;
  static std::set<Entity> read_log(const LogMap& logs, tavik_reflect::TypeId type_id, ChangeCursor& cursor);

  template <typename T>
  std::vector<ComponentItem<T>> items(const std::set<Entity>& entities) const {
    std::vector<ComponentItem<T>> out;
    out.reserve(entities.size());
    for (const Entity entity : entities) out.push_back({live(entity), get<T>(entity)});
    return out;
  }

  template <typename T>
  std::vector<ComponentItem<T>> still_holding(const std::set<Entity>& changed) const {
    if (changed.empty()) return {};
    const std::set<Entity> holding = entities_with<T>();
    std::vector<Entity> both;
    std::set_intersection(changed.begin(), changed.end(), holding.begin(), holding.end(), std::back_inserter(both));
    return items<T>({both.begin(), both.end()});
  }

  std::vector<RegisteredComponentType> registered_;
  EntityAllocator entities_;
  LogMap added_;
  LogMap updated_;
  LogMap removed_;
  // Declared last, so destroyed first: component values go before the sets, logs and entity table.
  std::unordered_map<tavik_reflect::TypeId, TypeEntry> types_;
};

}  // namespace tavik_entity
