#pragma once
// Reflection of the types declared with the TAVIK_REFLECT_* macros: every
// operation is derived from the type's declaration table. Included by reflect.hpp.

#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavik_reflect::detail {

template <typename T>
concept HasDeclaration = requires { tavik_reflect_declaration(std::type_identity<T>{}); };

template <typename T>
concept HasFields = requires { tavik_reflect_fields(std::type_identity<T>{}); };

template <typename D>
struct DeclTraits {
  static constexpr int kind = 0;
};
template <typename C, typename... F>
struct DeclTraits<StructDecl<C, F...>> {
  static constexpr int kind = 1;
};
template <typename C, typename... F>
struct DeclTraits<TupleStructDecl<C, F...>> {
  static constexpr int kind = 2;
};
template <typename E, std::size_t N>
struct DeclTraits<EnumDecl<E, N>> {
  static constexpr int kind = 3;
};
template <typename E, typename... V>
struct DeclTraits<VariantEnumDecl<E, V...>> {
  static constexpr int kind = 4;
};

template <typename T, int K>
concept DeclaredAs =
    HasDeclaration<T> && DeclTraits<decltype(tavik_reflect_declaration(std::type_identity<T>{}))>::kind == K;

// Calls `f(field)` for the field at runtime index `i` of a tuple of field declarations.
template <typename Tuple, typename F>
void visit_at(const Tuple& fields, std::size_t i, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((i == I ? (f(std::get<I>(fields)), true) : false) || ...);
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <typename Tuple, typename F>
void for_each_field(const Tuple& fields, F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, fields);
}

template <typename Tuple>
std::vector<FieldInfo> field_infos(const Tuple& fields) {
  std::vector<FieldInfo> out;
  for_each_field(fields, [&](const auto& field) {
    using M = typename std::remove_cvref_t<decltype(field)>::Type;
    out.push_back(FieldInfo{std::string(field.name), &type_info_of<M>, std::string(field.doc), {}});
  });
  return out;
}

template <typename Tuple>
std::string_view name_at(const Tuple& fields, std::size_t i) {
  std::string_view name;
  visit_at(fields, i, [&](const auto& field) { name = field.name; });
  return name;
}

template <typename Class, typename Tuple>
ReflectRef field_at(const Tuple& fields, const Class& object, std::size_t i) {
  std::optional<ReflectRef> out;
  visit_at(fields, i, [&](const auto& field) { out = reflect(object.*(field.member)); });
  TAVIK_ASSERT(out.has_value(), "field index {} out of range", i);
  return *out;
}

template <typename Class, typename Tuple>
ReflectMut field_at_mut(const Tuple& fields, Class& object, std::size_t i) {
  std::optional<ReflectMut> out;
  visit_at(fields, i, [&](const auto& field) { out = reflect_mut(object.*(field.member)); });
  TAVIK_ASSERT(out.has_value(), "field index {} out of range", i);
  return *out;
}

// Named fields into a value: names and values in declaration order.
template <typename Class, typename Tuple>
void named_values(const Tuple& fields, const Class& object, std::vector<std::string>& names,
                  std::vector<ReflectedValue>& values) {
  for_each_field(fields, [&](const auto& field) {
    using M = typename std::remove_cvref_t<decltype(field)>::Type;
    names.emplace_back(field.name);
    values.push_back(Reflection<M>::to_value(object.*(field.member)));
  });
}

// Patch by name: each field from the source's field of the same name, when it has one.
template <typename Class, typename Tuple, typename Lookup>
void patch_by_name(const Tuple& fields, Class& target, Lookup&& lookup) {
  for_each_field(fields, [&](const auto& field) {
    using M = typename std::remove_cvref_t<decltype(field)>::Type;
    if (const std::optional<ReflectRef> source = lookup(field.name))
      Reflection<M>::patch(target.*(field.member), *source);
  });
}

// Strict conversion by name: every field must be present and convert.
template <typename Class, typename Tuple, typename Lookup>
bool convert_by_name(const Tuple& fields, Class& out, Lookup&& lookup) {
  bool ok = true;
  for_each_field(fields, [&](const auto& field) {
    using M = typename std::remove_cvref_t<decltype(field)>::Type;
    if (!ok) return;
    const std::optional<ReflectRef> source = lookup(field.name);
    if (!source) {
      ok = false;
      return;
    }
    auto converted = ::tavik_reflect::from_reflect<M>(*source);
    if (!converted) {
      ok = false;
      return;
    }
    out.*(field.member) = std::move(*converted);
  });
  return ok;
}

template <typename T>
inline constexpr auto declaration_of = tavik_reflect_declaration(std::type_identity<T>{});

template <typename Alternative>
constexpr auto fields_of() {
  if constexpr (HasFields<Alternative>) {
    return tavik_reflect_fields(std::type_identity<Alternative>{});
  } else {
    return std::tuple<>{};
  }
}

}  // namespace tavik_reflect::detail

namespace tavik_reflect {

// ---------------------------------------------------------------- records

template <typename T>
  requires detail::DeclaredAs<T, 1>
struct Reflection<T> {
  static constexpr auto& decl = detail::declaration_of<T>;
  static Kind kind(const T&) { return Kind::Struct; }
  static std::string type_path() { return std::string(decl.path); }
  static TypeInfo type_info() {
    TypeInfo info;
    info.kind = Kind::Struct;
    info.type_path = type_path();
    info.doc = std::string(decl.doc);
    info.fields = detail::field_infos(decl.fields);
    return info;
  }
  static ReflectedValue to_value(const T& value) {
    StructValue out;
    detail::named_values(decl.fields, value, out.names, out.values);
    return out;
  }
  static void patch(T& target, ReflectRef source) {
    const auto view = source.as_struct();
    if (!view) return;
    detail::patch_by_name(decl.fields, target, [&](std::string_view name) { return view->field(name); });
  }
  static std::optional<T> from_reflect(ReflectRef source) {
    const auto view = source.as_struct();
    if (!view) return std::nullopt;
    T out{};
    if (!detail::convert_by_name(decl.fields, out, [&](std::string_view name) { return view->field(name); })) {
      return std::nullopt;
    }
    return out;
  }
  static std::size_t field_count(const T&) { return std::tuple_size_v<decltype(decl.fields)>; }
  static ReflectRef field_at(const T& value, std::size_t i) { return detail::field_at(decl.fields, value, i); }
  static ReflectMut field_at_mut(T& value, std::size_t i) { return detail::field_at_mut(decl.fields, value, i); }
  static std::string_view name_at(const T&, std::size_t i) { return detail::name_at(decl.fields, i); }
};

// ---------------------------------------------------------------- tuple records

template <typename T>
  requires detail::DeclaredAs<T, 2>
struct Reflection<T> {
  static constexpr auto& decl = detail::declaration_of<T>;
  static constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(decl.fields)>>;
  static Kind kind(const T&) { return Kind::TupleStruct; }
  static std::string type_path() { return std::string(decl.path); }
  static TypeInfo type_info() {
    TypeInfo info;
    info.kind = Kind::TupleStruct;
    info.type_path = type_path();
    info.doc = std::string(decl.doc);
    info.fields = detail::field_infos(decl.fields);
    return info;
  }
  static ReflectedValue to_value(const T& value) {
    TupleStructValue out;
    std::vector<std::string> unused;
    detail::named_values(decl.fields, value, unused, out.values);
    return out;
  }
  static void patch(T& target, ReflectRef source) {
    const auto view = source.as_tuple_struct();
    if (!view) return;
    std::size_t index = 0;
    detail::for_each_field(decl.fields, [&](const auto& field) {
      using M = typename std::remove_cvref_t<decltype(field)>::Type;
      if (const auto from = view->field(index++)) Reflection<M>::patch(target.*(field.member), *from);
    });
  }
  // Strict: the source has exactly this many fields, each converting.
  static std::optional<T> from_reflect(ReflectRef source) {
    const auto view = source.as_tuple_struct();
    if (!view || view->field_count() != kCount) return std::nullopt;
    T out{};
    std::size_t index = 0;
    const bool ok = detail::convert_by_name(decl.fields, out, [&](std::string_view) { return view->field(index++); });
    if (!ok) return std::nullopt;
    return out;
  }
  static std::size_t field_count(const T&) { return kCount; }
  static ReflectRef field_at(const T& value, std::size_t i) { return detail::field_at(decl.fields, value, i); }
  static ReflectMut field_at_mut(T& value, std::size_t i) { return detail::field_at_mut(decl.fields, value, i); }
};

// ---------------------------------------------------------------- enumerations without data

template <typename T>
  requires detail::DeclaredAs<T, 3>
struct Reflection<T> {
  static constexpr auto& decl = detail::declaration_of<T>;
  static Kind kind(const T&) { return Kind::Enum; }
  static std::string type_path() { return std::string(decl.path); }
  static TypeInfo type_info() {
    TypeInfo info;
    info.kind = Kind::Enum;
    info.type_path = type_path();
    info.doc = std::string(decl.doc);
    for (const auto& variant : decl.variants) {
      info.variants.push_back(VariantInfo{std::string(variant.name), VariantKind::Unit, std::string(variant.doc), {}});
    }
    return info;
  }
  static std::string_view variant_name(const T& value) {
    for (const auto& variant : decl.variants) {
      if (variant.value == value) return variant.name;
    }
    TAVIK_PANIC("{} holds a value outside its declared variants", decl.path);
  }
  static ReflectedValue to_value(const T& value) {
    return EnumValue{std::string(variant_name(value)), VariantKind::Unit, {}, {}};
  }
  // The variant is chosen by its exact name; the source's variant kind and payload are not examined.
  static std::optional<T> from_reflect(ReflectRef source) {
    const auto view = source.as_enum();
    if (!view) return std::nullopt;
    for (const auto& variant : decl.variants) {
      if (variant.name == view->variant_name()) return variant.value;
    }
    return std::nullopt;
  }
  static void patch(T& target, ReflectRef source) {
    if (auto converted = ::tavik_reflect::from_reflect<T>(source)) target = *converted;
  }
  static VariantKind variant_kind(const T&) { return VariantKind::Unit; }
  static std::size_t variant_count(const T&) { return decl.variants.size(); }
  static std::size_t field_count(const T&) { return 0; }
};

// ---------------------------------------------------------------- enumerations with data

template <typename T>
  requires detail::DeclaredAs<T, 4>
struct Reflection<T> {
  static constexpr auto& decl = detail::declaration_of<T>;
  static constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(decl.variants)>>;
  static_assert(std::variant_size_v<typename T::variant> == kCount, "declare every alternative, in order");

  template <std::size_t I>
  using Alternative = std::variant_alternative_t<I, typename T::variant>;

  // Calls f(variant declaration, alternative value) for the current alternative.
  template <typename Object, typename F>
  static void visit(Object& value, F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((value.index() == I ? (f(std::get<I>(decl.variants), std::get<I>(value)), true) : false) || ...);
    }(std::make_index_sequence<kCount>{});
  }

  static Kind kind(const T&) { return Kind::Enum; }
  static std::string type_path() { return std::string(decl.path); }
  static TypeInfo type_info() {
    TypeInfo info;
    info.kind = Kind::Enum;
    info.type_path = type_path();
    info.doc = std::string(decl.doc);
    detail::for_each_field(decl.variants, [&](const auto& variant) {
      using A = typename std::remove_cvref_t<decltype(variant)>::Type;
      VariantInfo out{std::string(variant.name), kind_of<A>(), std::string(variant.doc), {}};
      out.fields = detail::field_infos(detail::fields_of<A>());
      for (FieldInfo& field : out.fields) field.doc.clear();
      info.variants.push_back(std::move(out));
    });
    return info;
  }
  template <typename A>
  static constexpr VariantKind kind_of() {
    return detail::HasFields<A> ? VariantKind::Struct : VariantKind::Unit;
  }
  static std::string_view variant_name(const T& value) {
    std::string_view name;
    visit(value, [&](const auto& variant, const auto&) { name = variant.name; });
    return name;
  }
  static VariantKind variant_kind(const T& value) {
    VariantKind kind = VariantKind::Unit;
    visit(value, [&](const auto& variant, const auto&) {
      kind = kind_of<typename std::remove_cvref_t<decltype(variant)>::Type>();
    });
    return kind;
  }
  static std::size_t variant_count(const T&) { return kCount; }
  static std::size_t field_count(const T& value) {
    std::size_t count = 0;
    visit(value, [&](const auto&, const auto& alternative) {
      count = std::tuple_size_v<decltype(detail::fields_of<std::remove_cvref_t<decltype(alternative)>>())>;
    });
    return count;
  }
  static ReflectRef field_at(const T& value, std::size_t i) {
    std::optional<ReflectRef> out;
    visit(value, [&](const auto&, const auto& alternative) {
      out = detail::field_at(detail::fields_of<std::remove_cvref_t<decltype(alternative)>>(), alternative, i);
    });
    return *out;
  }
  static ReflectMut field_at_mut(T& value, std::size_t i) {
    std::optional<ReflectMut> out;
    visit(value, [&](const auto&, auto& alternative) {
      out = detail::field_at_mut(detail::fields_of<std::remove_cvref_t<decltype(alternative)>>(), alternative, i);
    });
    return *out;
  }
  static std::string_view name_at(const T& value, std::size_t i) {
    std::string_view name;
    visit(value, [&](const auto&, const auto& alternative) {
      name = detail::name_at(detail::fields_of<std::remove_cvref_t<decltype(alternative)>>(), i);
    });
    return name;
  }
  static ReflectedValue to_value(const T& value) {
    EnumValue out;
    visit(value, [&](const auto& variant, const auto& alternative) {
      using A = std::remove_cvref_t<decltype(alternative)>;
      out.variant = std::string(variant.name);
      out.kind = kind_of<A>();
      detail::named_values(detail::fields_of<A>(), alternative, out.names, out.values);
    });
    return out;
  }
  // The variant by exact name, then each of its fields by name; the source's variant kind is not examined.
  static std::optional<T> from_reflect(ReflectRef source) {
    const auto view = source.as_enum();
    if (!view) return std::nullopt;
    std::optional<T> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((std::get<I>(decl.variants).name == view->variant_name() ? (out = convert<I>(*view), true) : false) ||
             ...);
    }(std::make_index_sequence<kCount>{});
    return out;
  }
  template <std::size_t I>
  static std::optional<T> convert(const EnumView& view) {
    Alternative<I> alternative{};
    const bool ok = detail::convert_by_name(detail::fields_of<Alternative<I>>(), alternative,
                                            [&](std::string_view name) { return view.field(name); });
    if (!ok) return std::nullopt;
    return T(std::in_place_index<I>, std::move(alternative));
  }
  // Same type or a converting source: replaced whole. Otherwise a source naming the current
  // variant patches its fields by name; another variant name changes nothing.
  static void patch(T& target, ReflectRef source) {
    const auto view = source.as_enum();
    if (!view) return;
    if (auto converted = ::tavik_reflect::from_reflect<T>(source)) {
      target = std::move(*converted);
      return;
    }
    if (view->variant_name() != variant_name(target)) return;
    visit(target, [&](const auto&, auto& alternative) {
      detail::patch_by_name(detail::fields_of<std::remove_cvref_t<decltype(alternative)>>(), alternative,
                            [&](std::string_view name) { return view->field(name); });
    });
  }
};

}  // namespace tavik_reflect
