#pragma once
// A `DenseVec<T>` of reflected components presents itself to the reflection
// facility as an ordered map from entity index (u64) to component, so tools and
// serialisers can walk, read, edit, copy and print a component store without
// knowing the component type; its descriptor is that of `std::map<u64, T>`.
// `DynComponentStorage` is the component store's type-erased box around one
// such store. Thread safety: none; one thread at a time, like the store.

#include "tavik_collections/dense_vec.hpp"

#include "tavik_reflect/reflect.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavik_reflect {

template <Reflected T>
struct Reflection<tavik_collections::DenseVec<T>> {
  using Store = tavik_collections::DenseVec<T>;

  static Kind kind(const Store&) { return Kind::Map; }
  static std::string type_path() { return "tavik_collections::dense_vec::DenseVec<" + type_path_of<T>() + ">"; }
  // A schema consumer cannot tell a component store from an ordered map of index to component.
  static const TypeInfo& descriptor() { return type_info_of<std::map<std::uint64_t, T>>(); }
  static TypeInfo type_info() { return descriptor(); }

  // Entries in ascending index order, as the map value sorts them.
  static ReflectedValue to_value(const Store& store) {
    MapValue out;
    for (const auto& [index, component] : store.iter())
      out.insert(ReflectedValue(index), Reflection<T>::to_value(component));
    return out;
  }
  // Updates components that exist; never adds or removes.
  static void patch(Store& store, ReflectRef source) {
    const auto map = source.as_map();
    if (!map) return;
    auto entries = map->iter();
    while (auto entry = entries.next()) {
      const std::uint64_t* index = entry->first.template scalar<std::uint64_t>();
      if (index == nullptr) continue;
      if (T* component = store.get_mut(*index)) Reflection<T>::patch(*component, entry->second);
    }
  }
  static std::optional<Store> from_reflect(ReflectRef source) {
    const auto map = source.as_map();
    if (!map) return std::nullopt;
    Store out;
    auto entries = map->iter();
    while (auto entry = entries.next()) {
      const std::uint64_t* index = entry->first.template scalar<std::uint64_t>();
      auto component = ::tavik_reflect::from_reflect<T>(entry->second);
      if (index == nullptr || !component) return std::nullopt;
      out.insert(*index, std::move(*component));
    }
    return out;
  }
  // Rebuilt from the value form, so the clone's dense order is ascending index order.
  static Store clone(const Store& store) {
    const ReflectedValue value = to_value(store);
    Store out;
    for (const auto& [key, item] : value.template get_if<MapValue>()->entries) {
      const std::uint64_t* index = key.template get_if<std::uint64_t>();
      auto component = ::tavik_reflect::from_reflect<T>(reflect(item));
      TAVIK_ASSERT(index != nullptr && component.has_value(), "a component store's value does not rebuild it");
      out.insert(*index, std::move(*component));
    }
    return out;
  }

  static std::size_t len(const Store& store) { return store.len(); }
  // Dense order: the order of `values`, not index order.
  static std::pair<ReflectRef, ReflectRef> entry_at(const Store& store, std::size_t i) {
    return {reflect(store.ids()[i]), reflect(store.values()[i])};
  }
  static std::pair<ReflectRef, ReflectMut> entry_at_mut(Store& store, std::size_t i) {
    const std::uint64_t& index = store.ids()[i];
    return {reflect(index), reflect_mut(*store.get_mut(index))};
  }
  static std::optional<ReflectRef> map_get(const Store& store, ReflectRef key) {
    const std::uint64_t* index = key.scalar<std::uint64_t>();
    if (index == nullptr) return std::nullopt;
    const T* component = store.get(*index);
    if (component == nullptr) return std::nullopt;
    return reflect(*component);
  }
  static std::optional<ReflectMut> map_get_mut(Store& store, ReflectRef key) {
    const std::uint64_t* index = key.scalar<std::uint64_t>();
    if (index == nullptr) return std::nullopt;
    T* component = store.get_mut(*index);
    if (component == nullptr) return std::nullopt;
    return reflect_mut(*component);
  }
  // None both for a new entry and for a key or value that does not convert.
  static std::optional<ReflectBox> map_insert(Store& store, ReflectRef key, ReflectRef value) {
    const std::uint64_t* index = key.scalar<std::uint64_t>();
    if (index == nullptr) return std::nullopt;
    auto component = ::tavik_reflect::from_reflect<T>(value);
    if (!component) return std::nullopt;
    auto previous = store.insert(*index, std::move(*component));
    if (!previous) return std::nullopt;
    return boxed(std::move(*previous));
  }
  static std::optional<ReflectBox> map_remove(Store& store, ReflectRef key) {
    const std::uint64_t* index = key.scalar<std::uint64_t>();
    if (index == nullptr) return std::nullopt;
    auto removed = store.remove(*index);
    if (!removed) return std::nullopt;
    return boxed(std::move(*removed));
  }
};

}  // namespace tavik_reflect

namespace tavik_collections {

// The component store's per-type storage: one boxed `DenseVec<T>`, reflected as a map.
class DynComponentStorage {
 public:
  virtual ~DynComponentStorage() = default;

  // The identity of the concrete `DenseVec<T>`.
  virtual tavik_reflect::TypeId type_id() const = 0;
  virtual tavik_reflect::ReflectRef as_reflect() const = 0;
  virtual tavik_reflect::ReflectMut as_reflect_mut() = 0;
  // Removes and destroys the component of `index`; nothing happens when there is none.
  virtual void remove_entity(std::uint64_t index) = 0;
  // Converts `value` into the component type and stores it under `index`, destroying a component
  // it replaces. Answers false, changing nothing, when the value does not convert (the map view's
  // insert cannot tell that from a new entry).
  virtual bool insert_reflected(std::uint64_t index, tavik_reflect::ReflectRef value) = 0;

  template <typename T>
  const DenseVec<T>* downcast() const {
    return as_reflect().downcast<DenseVec<T>>();
  }
  template <typename T>
  DenseVec<T>* downcast() {
    return as_reflect_mut().downcast<DenseVec<T>>();
  }
};

template <tavik_reflect::Reflected T>
class ComponentStorage final : public DynComponentStorage {
 public:
  tavik_reflect::TypeId type_id() const override { return tavik_reflect::TypeId::of<DenseVec<T>>(); }
  tavik_reflect::ReflectRef as_reflect() const override { return tavik_reflect::reflect(store_); }
  tavik_reflect::ReflectMut as_reflect_mut() override { return tavik_reflect::reflect_mut(store_); }
  void remove_entity(std::uint64_t index) override { store_.remove(index); }
  bool insert_reflected(std::uint64_t index, tavik_reflect::ReflectRef value) override {
    auto component = tavik_reflect::from_reflect<T>(value);
    if (!component) return false;
    store_.insert(index, std::move(*component));
    return true;
  }

 private:
  DenseVec<T> store_;
};

template <tavik_reflect::Reflected T>
std::unique_ptr<DynComponentStorage> make_component_storage() {
  return std::make_unique<ComponentStorage<T>>();
}

}  // namespace tavik_collections
