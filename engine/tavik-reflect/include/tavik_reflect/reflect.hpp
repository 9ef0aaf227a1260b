#pragma once
// The engine's reflection facility: how a type becomes reflected and the typed
// entry points (`reflect`, `reflect_mut`, `from_reflect`, `type_info_of`,
// `type_path_of`). Scalars, `std::string`, `std::vector` (list),
// `std::array` (fixed array), `std::optional` (the enum "None"/"Some") and
// `std::map` (ordered map) are reflected here; records and enumerations declare
// themselves with one macro each, in their own namespace:
//
//   struct CarDamperPoint { float velocity = 0; float force = 0; };
//   TAVIK_REFLECT_STRUCT(CarDamperPoint, "tavik_world_api::components::CarDamperPoint",
//                        " One point on a damper curve.",
//                        TAVIK_FIELD(velocity, " m/s."), TAVIK_FIELD(force, " N."))
//
//   struct NameComponent { std::string name; };
//   TAVIK_REFLECT_TUPLE_STRUCT(NameComponent, "tavik_entity::components::NameComponent",
//                              " A human-readable name for an entity.", TAVIK_TUPLE_FIELD(name, ""))
//
//   enum class RigidBodyKind { Fixed, Dynamic };
//   TAVIK_REFLECT_ENUM(RigidBodyKind, "tavik_world_api::components::RigidBodyKind", " doc",
//                      TAVIK_UNIT(Fixed, " doc"), TAVIK_UNIT(Dynamic, " doc"))
//
//   // Enumerations with data: a struct deriving from std::variant; each struct-like
//   // alternative lists its fields with TAVIK_REFLECT_FIELDS, an alternative without
//   // such a list is a unit variant.
//   struct Ball { float radius = 0; };
//   TAVIK_REFLECT_FIELDS(Ball, TAVIK_FIELD(radius, " m."))
//   struct TrimeshFromModel { bool operator==(const TrimeshFromModel&) const = default; };
//   struct ColliderShape : std::variant<Ball, TrimeshFromModel> { using variant::variant; };
//   TAVIK_REFLECT_VARIANT_ENUM(ColliderShape, "tavik_world_api::components::ColliderShape", " doc",
//                              TAVIK_VARIANT(Ball, "Ball", " doc"),
//                              TAVIK_VARIANT(TrimeshFromModel, "TrimeshFromModel", " doc"))
//
// Opaque types (kind Opaque) specialise `tavik_reflect::Reflection<T>` by hand
// (see `OpaqueReflection`). Every declared type gets the whole interface:
// views, patch, to-value, strict from-value, clone, debug text and its cached
// descriptor. Conversions from values are strict: every field present by name,
// scalars of exactly their own type, variants by exact name, fixed arrays of
// exactly their length, nothing defaulted.

#include "tavik_reflect/object.hpp"
#include "tavik_reflect/type_info.hpp"
#include "tavik_reflect/value.hpp"

#include "tavik_foundation/panic.hpp"

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavik_reflect {

// Specialised for every reflected type. Required members (all static):
//   Kind kind(const T&); std::string type_path(); TypeInfo type_info();
//   ReflectedValue to_value(const T&); void patch(T&, ReflectRef);
//   std::optional<T> from_reflect(ReflectRef);
// plus the view members of its kind (see `detail::make_ops`), or for Opaque
// `void debug(const T&, std::string&)`. Optional: `const TypeInfo& descriptor()`
// to serve another type's descriptor, `T clone(const T&)` in place of the copy.
template <typename T>
struct Reflection;

template <typename T>
concept Reflected = requires(const T& value) { Reflection<T>::kind(value); };

template <Reflected T>
const TypeOps& ops_of();

template <Reflected T>
ReflectRef reflect(const T& value) {
  return {&ops_of<T>(), &value};
}
template <Reflected T>
ReflectMut reflect_mut(T& value) {
  return {&ops_of<T>(), &value};
}
template <Reflected T>
ReflectBox boxed(T value) {
  return {&ops_of<T>(), new T(std::move(value))};
}

// The type path, built once per type.
template <Reflected T>
const std::string& type_path_of() {
  static const std::string path = Reflection<T>::type_path();
  return path;
}

template <Reflected T>
const TypeInfo& type_info_of() {
  if constexpr (requires { Reflection<T>::descriptor(); }) {
    return Reflection<T>::descriptor();
  } else {
    return cached_type_info(TypeId::of<T>(), &Reflection<T>::type_info);
  }
}

// Strict conversion: an object of exactly T is copied; otherwise T's own rule.
template <Reflected T>
std::optional<T> from_reflect(ReflectRef source) {
  // in_place: T may itself be an optional, which must not collapse into the answer's none.
  if (const T* same = source.downcast<T>()) return std::optional<T>(std::in_place, *same);
  return Reflection<T>::from_reflect(source);
}

template <Reflected T>
void patch(T& target, ReflectRef source) {
  Reflection<T>::patch(target, source);
}
template <Reflected T>
ReflectedValue to_value(const T& value) {
  return Reflection<T>::to_value(value);
}
template <Reflected T>
std::string debug_text(const T& value, bool alternate = false) {
  return reflect(value).debug_text(alternate);
}

// The last component of a type path, template arguments left out ("a::b::Name<c::D>" gives "Name").
std::string_view short_type_name(std::string_view type_path);

// ---------------------------------------------------------------- scalars

template <Scalar T>
struct Reflection<T> {
  static Kind kind(const T&) { return Kind::Scalar; }
  static std::string type_path() { return std::string(scalar_name(ScalarKindOf<T>::value)); }
  static TypeInfo type_info() {
    TypeInfo info;
    info.kind = Kind::Scalar;
    info.type_path = type_path();
    info.scalar = ScalarKindOf<T>::value;
    return info;
  }
  static ReflectedValue to_value(const T& value) { return ReflectedValue(value); }
  static void patch(T& target, ReflectRef source) {
    if (const T* same = source.scalar<T>()) target = *same;
  }
  static std::optional<T> from_reflect(ReflectRef source) {
    if (const T* same = source.scalar<T>()) return *same;
    return std::nullopt;
  }
  static ScalarKind scalar_kind(const T&) { return ScalarKindOf<T>::value; }
  static const void* scalar_data(const T& value) { return &value; }
  static void* scalar_data_mut(T& value) { return &value; }
};

// ---------------------------------------------------------------- lists

template <Reflected E>
struct Reflection<std::vector<E>> {
  using T = std::vector<E>;
  static Kind kind(const T&) { return Kind::List; }
  static std::string type_path() { return "std::vector<" + type_path_of<E>() + ">"; }
  static TypeInfo type_info() {
    TypeInfo info;
    info.kind = Kind::List;
    info.type_path = type_path();
    info.element = &type_info_of<E>;
    return info;
  }
  static ReflectedValue to_value(const T& list) {
    ListValue out;
    out.values.reserve(list.size());
    for (const E& element : list) out.values.push_back(Reflection<E>::to_value(element));
    return out;
  }
  // Element-wise up to the shorter length: a list never grows or shrinks by patch.
  static void patch(T& target, ReflectRef source) {
    const auto list = source.as_list();
    if (!list) return;
    const std::size_t count = std::min(target.size(), list->len());
    for (std::size_t i = 0; i < count; ++i) Reflection<E>::patch(target[i], *list->get(i));
  }
  static std::optional<T> from_reflect(ReflectRef source) {
    const auto list = source.as_list();
    if (!list) return std::nullopt;
    T out;
    out.reserve(list->len());
    for (std::size_t i = 0; i < list->len(); ++i) {
      auto element = ::tavik_reflect::from_reflect<E>(*list->get(i));
      if (!element) return std::nullopt;
      out.push_back(std::move(*element));
    }
    return out;
  }
  static std::size_t len(const T& list) { return list.size(); }
  static ReflectRef element_at(const T& list, std::size_t i) { return reflect(list[i]); }
  static ReflectMut element_at_mut(T& list, std::size_t i) { return reflect_mut(list[i]); }
};

template <Reflected E, std::size_t N>
struct Reflection<std::array<E, N>> {
  using T = std::array<E, N>;
  static Kind kind(const T&) { return Kind::Array; }
  static std::string type_path() { return "std::array<" + type_path_of<E>() + ", " + std::to_string(N) + ">"; }
  static TypeInfo type_info() {
    TypeInfo info;
    info.kind = Kind::Array;
    info.type_path = type_path();
    info.element = &type_info_of<E>;
    info.length = N;
    return info;
  }
  // The value form of an array is a list.
  static ReflectedValue to_value(const T& array) {
    ListValue out;
    out.values.reserve(N);
    for (const E& element : array) out.values.push_back(Reflection<E>::to_value(element));
    return out;
  }
  // Only from another typed array: a list (the value form) leaves the array unchanged.
  static void patch(T& target, ReflectRef source) {
    const auto array = source.as_array();
    if (!array) return;
    const std::size_t count = std::min(N, array->len());
    for (std::size_t i = 0; i < count; ++i) Reflection<E>::patch(target[i], *array->get(i));
  }
  static std::optional<T> from_reflect(ReflectRef source) {
    const auto list = source.as_list();
    if (!list || list->len() != N) return std::nullopt;
    T out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto element = ::tavik_reflect::from_reflect<E>(*list->get(i));
      if (!element) return std::nullopt;
      out[i] = std::move(*element);
    }
    return out;
  }
  static std::size_t len(const T&) { return N; }
  static ReflectRef element_at(const T& array, std::size_t i) { return reflect(array[i]); }
  static ReflectMut element_at_mut(T& array, std::size_t i) { return reflect_mut(array[i]); }
};

// ---------------------------------------------------------------- optional: enum None / Some(value)

template <Reflected E>
struct Reflection<std::optional<E>> {
  using T = std::optional<E>;
  static Kind kind(const T&) { return Kind::Enum; }
  static std::string type_path() { return "std::optional<" + type_path_of<E>() + ">"; }
  static TypeInfo type_info() {
    TypeInfo info;
    info.kind = Kind::Enum;
    info.type_path = type_path();
    info.variants.push_back(VariantInfo{"None", VariantKind::Unit, "", {}});
    info.variants.push_back(VariantInfo{"Some", VariantKind::Tuple, "", {FieldInfo{"", &type_info_of<E>, "", {}}}});
    return info;
  }
  static ReflectedValue to_value(const T& value) {
    EnumValue out;
    if (!value) {
      out.variant = "None";
      out.kind = VariantKind::Unit;
    } else {
      out.variant = "Some";
      out.kind = VariantKind::Tuple;
      out.values.push_back(Reflection<E>::to_value(*value));
    }
    return out;
  }
  static std::optional<T> from_reflect(ReflectRef source) {
    const auto e = source.as_enum();
    if (!e) return std::nullopt;
    if (e->variant_name() == "None") return std::optional<T>(std::in_place);
    if (e->variant_name() != "Some") return std::nullopt;
    const auto field = e->field_at(0);
    if (!field) return std::nullopt;
    auto inner = ::tavik_reflect::from_reflect<E>(*field);
    if (!inner) return std::nullopt;
    return std::optional<T>(std::in_place, std::move(*inner));
  }
  // A source that converts replaces the value; otherwise, when both hold a value,
  // the inner value is patched from the source's field 0. An absent target stays absent.
  static void patch(T& target, ReflectRef source) {
    const auto e = source.as_enum();
    if (!e) return;
    if (auto converted = from_reflect(source)) {
      target = std::move(*converted);
      return;
    }
    if (!target || e->variant_name() != "Some") return;
    if (const auto field = e->field_at(0)) Reflection<E>::patch(*target, *field);
  }
  static std::string_view variant_name(const T& value) { return value ? "Some" : "None"; }
  static VariantKind variant_kind(const T& value) { return value ? VariantKind::Tuple : VariantKind::Unit; }
  static std::size_t variant_count(const T&) { return 2; }
  static std::size_t field_count(const T& value) { return value ? 1 : 0; }
  static ReflectRef field_at(const T& value, std::size_t) { return reflect(*value); }
  static ReflectMut field_at_mut(T& value, std::size_t) { return reflect_mut(*value); }
};

// ---------------------------------------------------------------- ordered map

template <Reflected K, Reflected V>
struct Reflection<std::map<K, V>> {
  using T = std::map<K, V>;
  static Kind kind(const T&) { return Kind::Map; }
  static std::string type_path() { return "std::map<" + type_path_of<K>() + ", " + type_path_of<V>() + ">"; }
  static TypeInfo type_info() {
    TypeInfo info;
    info.kind = Kind::Map;
    info.type_path = type_path();
    info.key = &type_info_of<K>;
    info.element = &type_info_of<V>;
    return info;
  }
  static ReflectedValue to_value(const T& map) {
    MapValue out;
    for (const auto& [key, value] : map) out.insert(Reflection<K>::to_value(key), Reflection<V>::to_value(value));
    return out;
  }
  // Updates entries that exist; never adds or removes.
  static void patch(T& target, ReflectRef source) {
    const auto map = source.as_map();
    if (!map) return;
    auto entries = map->iter();
    while (auto entry = entries.next()) {
      const auto key = ::tavik_reflect::from_reflect<K>(entry->first);
      if (!key) continue;
      const auto found = target.find(*key);
      if (found != target.end()) Reflection<V>::patch(found->second, entry->second);
    }
  }
  static std::optional<T> from_reflect(ReflectRef source) {
    const auto map = source.as_map();
    if (!map) return std::nullopt;
    T out;
    auto entries = map->iter();
    while (auto entry = entries.next()) {
      auto key = ::tavik_reflect::from_reflect<K>(entry->first);
      auto value = ::tavik_reflect::from_reflect<V>(entry->second);
      if (!key || !value) return std::nullopt;
      out.insert_or_assign(std::move(*key), std::move(*value));
    }
    return out;
  }
  static std::size_t len(const T& map) { return map.size(); }
  static std::pair<ReflectRef, ReflectRef> entry_at(const T& map, std::size_t i) {
    const auto it = std::next(map.begin(), static_cast<std::ptrdiff_t>(i));
    return {reflect(it->first), reflect(it->second)};
  }
  static std::pair<ReflectRef, ReflectMut> entry_at_mut(T& map, std::size_t i) {
    const auto it = std::next(map.begin(), static_cast<std::ptrdiff_t>(i));
    return {reflect(it->first), reflect_mut(it->second)};
  }
  static std::optional<ReflectRef> map_get(const T& map, ReflectRef key) {
    const auto k = ::tavik_reflect::from_reflect<K>(key);
    if (!k) return std::nullopt;
    const auto found = map.find(*k);
    if (found == map.end()) return std::nullopt;
    return reflect(found->second);
  }
  static std::optional<ReflectMut> map_get_mut(T& map, ReflectRef key) {
    const auto k = ::tavik_reflect::from_reflect<K>(key);
    if (!k) return std::nullopt;
    const auto found = map.find(*k);
    if (found == map.end()) return std::nullopt;
    return reflect_mut(found->second);
  }
  static std::optional<ReflectBox> map_insert(T& map, ReflectRef key, ReflectRef value) {
    auto k = ::tavik_reflect::from_reflect<K>(key);
    auto v = ::tavik_reflect::from_reflect<V>(value);
    if (!k || !v) return std::nullopt;
    const auto found = map.find(*k);
    if (found == map.end()) {
      map.emplace(std::move(*k), std::move(*v));
      return std::nullopt;
    }
    ReflectBox previous = boxed(std::move(found->second));
    found->second = std::move(*v);
    return previous;
  }
  static std::optional<ReflectBox> map_remove(T& map, ReflectRef key) {
    const auto k = ::tavik_reflect::from_reflect<K>(key);
    if (!k) return std::nullopt;
    const auto found = map.find(*k);
    if (found == map.end()) return std::nullopt;
    ReflectBox removed = boxed(std::move(found->second));
    map.erase(found);
    return removed;
  }
};

// ---------------------------------------------------------------- the value tree itself

template <>
struct Reflection<ReflectedValue> {
  using T = ReflectedValue;
  static Kind kind(const T& value);
  static std::string type_path() { return "tavik_reflect::ReflectedValue"; }
  static TypeInfo type_info();
  static ReflectedValue to_value(const T& value) { return value; }
  // A source of the same kind (and scalar kind) replaces the value whole; anything else changes nothing.
  static void patch(T& target, ReflectRef source);
  static std::optional<T> from_reflect(ReflectRef source) { return source.to_value(); }
  static std::size_t field_count(const T& value);
  static ReflectRef field_at(const T& value, std::size_t i);
  static ReflectMut field_at_mut(T& value, std::size_t i);
  static std::string_view name_at(const T& value, std::size_t i);
  static std::string_view variant_name(const T& value);
  static VariantKind variant_kind(const T& value);
  // A value knows only its own variant.
  static std::size_t variant_count(const T&) { return 1; }
  static std::size_t len(const T& value);
  static ReflectRef element_at(const T& value, std::size_t i);
  static ReflectMut element_at_mut(T& value, std::size_t i);
  static std::pair<ReflectRef, ReflectRef> entry_at(const T& value, std::size_t i);
  static std::pair<ReflectRef, ReflectMut> entry_at_mut(T& value, std::size_t i);
  static std::optional<ReflectRef> map_get(const T& value, ReflectRef key);
  static std::optional<ReflectMut> map_get_mut(T& value, ReflectRef key);
  static std::optional<ReflectBox> map_insert(T& value, ReflectRef key, ReflectRef entry);
  static std::optional<ReflectBox> map_remove(T& value, ReflectRef key);
  static ScalarKind scalar_kind(const T& value);
  static const void* scalar_data(const T& value);
  static void* scalar_data_mut(T& value);
};

// ---------------------------------------------------------------- declarations

template <typename Class, typename Member>
struct FieldDecl {
  using Type = Member;
  std::string_view name;
  Member Class::* member;
  std::string_view doc;
};

template <typename Class, typename Member>
constexpr FieldDecl<Class, Member> field_declaration(std::string_view name, Member Class::* member,
                                                     std::string_view doc) {
  return {name, member, doc};
}

template <typename Class, typename... Fields>
struct StructDecl {
  std::string_view path;
  std::string_view doc;
  std::tuple<Fields...> fields;
};
template <typename Class, typename... Fields>
struct TupleStructDecl {
  std::string_view path;
  std::string_view doc;
  std::tuple<Fields...> fields;
};
template <typename Enum>
struct UnitDecl {
  std::string_view name;
  Enum value;
  std::string_view doc;
};
template <typename Enum, std::size_t N>
struct EnumDecl {
  std::string_view path;
  std::string_view doc;
  std::array<UnitDecl<Enum>, N> variants;
};
template <typename Alternative>
struct VariantDecl {
  using Type = Alternative;
  std::string_view name;
  std::string_view doc;
};
template <typename Enum, typename... Variants>
struct VariantEnumDecl {
  std::string_view path;
  std::string_view doc;
  std::tuple<Variants...> variants;
};

template <typename Class, typename... Fields>
constexpr StructDecl<Class, Fields...> struct_declaration(std::string_view path, std::string_view doc,
                                                          Fields... fields) {
  return {path, doc, std::tuple<Fields...>(fields...)};
}
template <typename Class, typename... Fields>
constexpr TupleStructDecl<Class, Fields...> tuple_struct_declaration(std::string_view path, std::string_view doc,
                                                                     Fields... fields) {
  return {path, doc, std::tuple<Fields...>(fields...)};
}
template <typename Enum, typename... Units>
constexpr EnumDecl<Enum, sizeof...(Units)> enum_declaration(std::string_view path, std::string_view doc,
                                                            Units... units) {
  return {path, doc, {units...}};
}
template <typename Enum, typename... Variants>
constexpr VariantEnumDecl<Enum, Variants...> variant_enum_declaration(std::string_view path, std::string_view doc,
                                                                      Variants... variants) {
  return {path, doc, std::tuple<Variants...>(variants...)};
}

}  // namespace tavik_reflect

// Declares a reflected record. Use in the namespace of `Type`, after its definition.
#define TAVIK_REFLECT_STRUCT(Type, path, doc, ...)                                          \
  constexpr auto tavik_reflect_declaration(::std::type_identity<Type>) {                    \
    using Self [[maybe_unused]] = Type;                                                     \
    return ::tavik_reflect::struct_declaration<Type>(path, doc __VA_OPT__(, ) __VA_ARGS__); \
  }
// Declares a reflected tuple struct (positional fields, no names in views or values).
#define TAVIK_REFLECT_TUPLE_STRUCT(Type, path, doc, ...)                                          \
  constexpr auto tavik_reflect_declaration(::std::type_identity<Type>) {                          \
    using Self [[maybe_unused]] = Type;                                                           \
    return ::tavik_reflect::tuple_struct_declaration<Type>(path, doc __VA_OPT__(, ) __VA_ARGS__); \
  }
// A named field of the declared type, with its documentation line.
#define TAVIK_FIELD(member, doc) ::tavik_reflect::field_declaration(#member, &Self::member, doc)
#define TAVIK_TUPLE_FIELD(member, doc) ::tavik_reflect::field_declaration("", &Self::member, doc)

// Declares a reflected C++ enumeration whose variants carry no data.
#define TAVIK_REFLECT_ENUM(Type, path, doc, ...)                            \
  constexpr auto tavik_reflect_declaration(::std::type_identity<Type>) {    \
    using Self [[maybe_unused]] = Type;                                     \
    return ::tavik_reflect::enum_declaration<Type>(path, doc, __VA_ARGS__); \
  }
#define TAVIK_UNIT(variant, doc) \
  ::tavik_reflect::UnitDecl<Self> { #variant, Self::variant, doc }

// The payload fields of a struct-like variant alternative (the alternative is not itself reflected).
#define TAVIK_REFLECT_FIELDS(Type, ...)                             \
  constexpr auto tavik_reflect_fields(::std::type_identity<Type>) { \
    using Self [[maybe_unused]] = Type;                             \
    return ::std::make_tuple(__VA_ARGS__);                          \
  }
// Declares a reflected enumeration with data: `Type` derives from std::variant of the alternatives.
#define TAVIK_REFLECT_VARIANT_ENUM(Type, path, doc, ...)                            \
  constexpr auto tavik_reflect_declaration(::std::type_identity<Type>) {            \
    return ::tavik_reflect::variant_enum_declaration<Type>(path, doc, __VA_ARGS__); \
  }
#define TAVIK_VARIANT(Alternative, name, doc) \
  ::tavik_reflect::VariantDecl<Alternative> { name, doc }

#include "tavik_reflect/detail/declared.hpp"
#include "tavik_reflect/detail/ops.hpp"
