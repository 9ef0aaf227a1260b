#pragma once
// The per-type operation table, assembled from `Reflection<T>`. Included by reflect.hpp.

namespace tavik_reflect {

namespace detail {

template <typename T>
TypeOps make_ops() {
  using R = Reflection<T>;
  TypeOps ops;
  ops.type_id = [] { return TypeId::of<T>(); };
  ops.type_path = []() -> const std::string& { return type_path_of<T>(); };
  ops.type_info = []() -> const TypeInfo& { return type_info_of<T>(); };
  ops.kind = [](const void* p) { return R::kind(*static_cast<const T*>(p)); };
  ops.destroy = [](void* p) { delete static_cast<T*>(p); };
  if constexpr (requires(const T& v) { R::clone(v); }) {
    ops.clone = [](const void* p) -> void* { return new T(R::clone(*static_cast<const T*>(p))); };
  } else {
    ops.clone = [](const void* p) -> void* { return new T(*static_cast<const T*>(p)); };
  }
  ops.to_value = [](const void* p) { return R::to_value(*static_cast<const T*>(p)); };
  ops.patch = [](void* p, ReflectRef source) { R::patch(*static_cast<T*>(p), source); };
  ops.from_reflect = [](ReflectRef source) -> void* {
    auto converted = ::tavik_reflect::from_reflect<T>(source);
    return converted ? new T(std::move(*converted)) : nullptr;
  };
  if constexpr (requires(const T& v, std::string& s) { R::debug(v, s); }) {
    ops.debug_opaque = [](const void* p, std::string& out) { R::debug(*static_cast<const T*>(p), out); };
  }
  if constexpr (requires(const T& v) { R::field_count(v); }) {
    ops.field_count = [](const void* p) { return R::field_count(*static_cast<const T*>(p)); };
  }
  if constexpr (requires(const T& v) { R::field_at(v, 0); }) {
    ops.field_at = [](const void* p, std::size_t i) { return R::field_at(*static_cast<const T*>(p), i); };
    ops.field_at_mut = [](void* p, std::size_t i) { return R::field_at_mut(*static_cast<T*>(p), i); };
  }
  if constexpr (requires(const T& v) { R::name_at(v, 0); }) {
    ops.name_at = [](const void* p, std::size_t i) { return R::name_at(*static_cast<const T*>(p), i); };
  }
  if constexpr (requires(const T& v) { R::variant_name(v); }) {
    ops.variant_name = [](const void* p) { return R::variant_name(*static_cast<const T*>(p)); };
    ops.variant_kind = [](const void* p) { return R::variant_kind(*static_cast<const T*>(p)); };
    ops.variant_count = [](const void* p) { return R::variant_count(*static_cast<const T*>(p)); };
  }
  if constexpr (requires(const T& v) { R::len(v); }) {
    ops.len = [](const void* p) { return R::len(*static_cast<const T*>(p)); };
  }
  if constexpr (requires(const T& v) { R::element_at(v, 0); }) {
    ops.element_at = [](const void* p, std::size_t i) { return R::element_at(*static_cast<const T*>(p), i); };
    ops.element_at_mut = [](void* p, std::size_t i) { return R::element_at_mut(*static_cast<T*>(p), i); };
  }
  if constexpr (requires(const T& v) { R::entry_at(v, 0); }) {
    ops.entry_at = [](const void* p, std::size_t i) { return R::entry_at(*static_cast<const T*>(p), i); };
    ops.entry_at_mut = [](void* p, std::size_t i) { return R::entry_at_mut(*static_cast<T*>(p), i); };
    ops.map_get = [](const void* p, ReflectRef key) { return R::map_get(*static_cast<const T*>(p), key); };
    ops.map_get_mut = [](void* p, ReflectRef key) { return R::map_get_mut(*static_cast<T*>(p), key); };
    ops.map_insert = [](void* p, ReflectRef key, ReflectRef value) {
      return R::map_insert(*static_cast<T*>(p), key, value);
    };
    ops.map_remove = [](void* p, ReflectRef key) { return R::map_remove(*static_cast<T*>(p), key); };
  }
  if constexpr (requires(const T& v) { R::scalar_kind(v); }) {
    ops.scalar_kind = [](const void* p) { return R::scalar_kind(*static_cast<const T*>(p)); };
    ops.scalar_data = [](const void* p) { return R::scalar_data(*static_cast<const T*>(p)); };
    ops.scalar_data_mut = [](void* p) { return R::scalar_data_mut(*static_cast<T*>(p)); };
  }
  return ops;
}

}  // namespace detail

template <Reflected T>
const TypeOps& ops_of() {
  static const TypeOps ops = detail::make_ops<T>();
  return ops;
}

// Base for hand-written reflection of opaque types: supply type_path, to_value,
// patch, from_reflect and debug; the descriptor is an opaque type of that name.
template <typename T>
struct OpaqueReflection {
  static Kind kind(const T&) { return Kind::Opaque; }
  static TypeInfo type_info() {
    TypeInfo info;
    info.kind = Kind::Opaque;
    info.type_path = Reflection<T>::type_path();
    return info;
  }
};

}  // namespace tavik_reflect
