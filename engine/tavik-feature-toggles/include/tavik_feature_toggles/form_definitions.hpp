/*
 * Converts typed values to JSON, reads them back from JSON or a YAML tree, and builds their
 * schemas, by recursion over the value's type: a composite form checks only its own shape and
 * hands each element or member to the `ToggleValue` form of that type. For sequences,
 * enumerations, flag sets and records, the JSON and YAML readers check the shape separately and
 * then meet in one helper that does the real reading. The first reading error ends the conversion
 * and travels outward as a text in `FormResult`, so a caller gets a whole value or none. Writing
 * has no error result; an enumeration value outside its table panics instead.
 */
#pragma once
// The bodies of the generic value forms: the compositions of value_forms.hpp
// and the enumeration, flag-set and record forms. They build and read JSON,
// so they are kept out of the headers every reader of a toggle includes; the
// units that define toggles get them through define_feature_toggle.hpp, and
// code that calls a form itself includes this header. Pure functions.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavik_feature_toggles/enum_form.hpp"
#include "tavik_feature_toggles/flag_set_form.hpp"
#include "tavik_feature_toggles/record_form.hpp"
#include "tavik_feature_toggles/schema_generator.hpp"
#include "tavik_feature_toggles/value_forms.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_feature_toggles {

// Lets a form read YAML with nothing but a JSON reader. A tree that `yaml_to_json` refuses fails
// with that error before `from_json` runs.
template <typename T>
FormResult<T> from_yaml_via_json(const YamlNode& node) {
  auto json = yaml_to_json(node);
  if (!json) return std::unexpected(std::move(json.error()));
  return ToggleValue<T>::from_json(*json);
}

// ---------------------------------------------------------------------------
// Compositions

template <ToggleValueType T>
Json ToggleValue<std::optional<T>>::to_json(const std::optional<T>& value) {
  return value ? ToggleValue<T>::to_json(*value) : Json(nullptr);
}

// Null is settled before the inner form is asked, so null gives an empty optional even where T's
// own reader would refuse it. Anything else must be a valid T, and T's error is passed on as it
// is.
template <ToggleValueType T>
FormResult<std::optional<T>> ToggleValue<std::optional<T>>::from_json(const Json& json) {
  if (json.is_null()) return std::optional<T>();
  auto inner = ToggleValue<T>::from_json(json);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return std::optional<T>(std::move(*inner));
}

template <ToggleValueType T>
FormResult<std::optional<T>> ToggleValue<std::optional<T>>::from_yaml(const YamlNode& node) {
  if (node.is_null()) return std::optional<T>();
  auto inner = ToggleValue<T>::from_yaml(node);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return std::optional<T>(std::move(*inner));
}

template <ToggleValueType T>
Json ToggleValue<std::optional<T>>::json_schema() {
  // The double braces around "type" make a list of one key-value pair, which the library turns
  // into an object; with single braces it would become the array ["type", "null"].
  return Json{{"anyOf", Json::array({ToggleValue<T>::json_schema(), {{"type", "null"}}})}};
}

// Same shape as above, but the inner type goes through `schema_of` and the shared generator
// instead of being written out in place. The vector and array overloads differ in the same way;
// calling the plain `json_schema()` here would cut everything nested below off from the generator.
template <ToggleValueType T>
Json ToggleValue<std::optional<T>>::json_schema(SchemaGenerator& generator) {
  return Json{{"anyOf", Json::array({schema_of<T>(generator), {{"type", "null"}}})}};
}

namespace detail {

template <typename T, typename Container>
Json elements_to_json(const Container& values) {
  // A default-constructed Json is null, so the array is made explicitly: an empty container must
  // be written as [], because the sequence readers refuse null.
  Json array = Json::array();
  for (const auto& value : values) array.push_back(ToggleValue<T>::to_json(value));
  return array;
}

// Reads every element of a JSON array or YAML sequence with the element form.
template <typename T, typename Source, typename Read>
FormResult<std::vector<T>> read_elements(const Source& elements, Read read) {
  // Callers check first that the source is a sequence; looping over a JSON object would quietly
  // read its member values. The first bad element drops the values read so far, and its error text
  // does not say which index it came from.
  std::vector<T> values;
  values.reserve(elements.size());
  for (const auto& element : elements) {
    auto value = read(element);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace detail

template <ToggleValueType T>
Json ToggleValue<std::vector<T>>::to_json(const std::vector<T>& values) {
  return detail::elements_to_json<T>(values);
}

template <ToggleValueType T>
FormResult<std::vector<T>> ToggleValue<std::vector<T>>::from_json(const Json& json) {
  if (!json.is_array()) return std::unexpected(invalid_type(json, "a sequence"));
  return detail::read_elements<T>(json, [](const Json& element) { return ToggleValue<T>::from_json(element); });
}

template <ToggleValueType T>
FormResult<std::vector<T>> ToggleValue<std::vector<T>>::from_yaml(const YamlNode& node) {
  if (!node.is_sequence()) return std::unexpected(invalid_type(node, "a sequence"));
  return detail::read_elements<T>(node.items,
                                  [](const YamlNode& element) { return ToggleValue<T>::from_yaml(element); });
}

template <ToggleValueType T>
Json ToggleValue<std::vector<T>>::json_schema() {
  return Json{{"type", "array"}, {"items", ToggleValue<T>::json_schema()}};
}

template <ToggleValueType T>
Json ToggleValue<std::vector<T>>::json_schema(SchemaGenerator& generator) {
  return Json{{"type", "array"}, {"items", schema_of<T>(generator)}};
}

template <ToggleValueType T, std::size_t N>
Json ToggleValue<std::array<T, N>>::to_json(const std::array<T, N>& values) {
  return detail::elements_to_json<T>(values);
}

template <ToggleValueType T, std::size_t N>
FormResult<std::array<T, N>> ToggleValue<std::array<T, N>>::from_json(const Json& json) {
  if (!json.is_array()) return std::unexpected(invalid_type(json, expected()));
  // The length is checked before any element is read, so a wrong-sized array reports its length
  // and not an element error: with N = 3, two elements give `invalid_length(2, ...)`. `to_array`
  // receives the whole result, error included, and a successful one holds exactly N values.
  if (json.size() != N) return std::unexpected(invalid_length(json.size(), expected()));
  return to_array(detail::read_elements<T>(json, [](const Json& e) { return ToggleValue<T>::from_json(e); }));
}

template <ToggleValueType T, std::size_t N>
FormResult<std::array<T, N>> ToggleValue<std::array<T, N>>::from_yaml(const YamlNode& node) {
  if (!node.is_sequence()) return std::unexpected(invalid_type(node, expected()));
  if (node.items.size() != N) return std::unexpected(invalid_length(node.items.size(), expected()));
  return to_array(detail::read_elements<T>(node.items, [](const YamlNode& e) { return ToggleValue<T>::from_yaml(e); }));
}

template <ToggleValueType T, std::size_t N>
Json ToggleValue<std::array<T, N>>::json_schema() {
  // Equal minimum and maximum express the exact length that the readers enforce.
  return Json{{"type", "array"}, {"items", ToggleValue<T>::json_schema()}, {"minItems", N}, {"maxItems", N}};
}

template <ToggleValueType T, std::size_t N>
Json ToggleValue<std::array<T, N>>::json_schema(SchemaGenerator& generator) {
  return Json{{"type", "array"}, {"items", schema_of<T>(generator)}, {"minItems", N}, {"maxItems", N}};
}

// ---------------------------------------------------------------------------
// Enumerations

template <typename E>
Json EnumForm<E>::to_json(const E& value) {
  // If two table entries share a value, the earlier name is written. A value without an entry ends
  // in the panic below, so a new enumerator needs its entry in `kVariants` before a toggle can
  // hold it.
  for (const auto& variant : Form::kVariants) {
    if (variant.value == value) return Json(std::string(variant.name));
  }
  TAVIK_PANIC("`{}` holds the value {}, which its variant table does not name", Form::kTypeName,
              static_cast<long long>(value));
}

template <typename E>
FormResult<E> EnumForm<E>::from_json(const Json& json) {
  if (json.is_string()) return named(json.get_ref<const std::string&>());
  if (json.is_object()) {
    // {"HalfRes": null} reads the same as "HalfRes". The size check also protects `begin()`, which
    // has no member to point at in an empty object.
    if (json.size() != 1) return std::unexpected(invalid_value(json, "map with a single key"));
    const auto member = json.begin();
    if (!member.value().is_null()) return std::unexpected(invalid_type(member.value(), "unit variant"));
    return named(member.key());
  }
  return std::unexpected(invalid_type(json, "string or map"));
}

template <typename E>
FormResult<E> EnumForm<E>::from_yaml(const YamlNode& node) {
  if (node.is_scalar()) return named(node.text);
  if (node.is_mapping()) {
    // Must come before the `front()` calls, which need a non-empty list.
    if (node.items.size() != 1) return std::unexpected(invalid_type(node, "map with a single key"));
    if (!node.items.front().is_null()) return std::unexpected(invalid_type(node.items.front(), "unit variant"));
    return named(node.keys.front());
  }
  return std::unexpected(invalid_type(node, "string or map"));
}

template <typename E>
Json EnumForm<E>::json_schema() {
  // One description anywhere, on the enumeration or on a single variant, switches the whole schema
  // to "oneOf"; variants without a description still get their constant there.
  bool described = has_description();
  for (const auto& variant : Form::kVariants) described = described || !variant.description.empty();
  if (!described) {
    Json names = Json::array();
    for (const auto& variant : Form::kVariants) names.push_back(std::string(variant.name));
    return Json{{"type", "string"}, {"enum", std::move(names)}};
  }
  Json alternatives = Json::array();
  for (const auto& variant : Form::kVariants) {
    Json alternative{{"type", "string"}, {"const", std::string(variant.name)}};
    if (!variant.description.empty()) alternative["description"] = std::string(variant.description);
    alternatives.push_back(std::move(alternative));
  }
  Json schema = Json::object();
  // The compile-time test lets a table leave out `kDescription`; a plain `if` would still name the
  // missing member and not compile. The description is added before "oneOf" because ordered JSON
  // keeps insertion order.
  if constexpr (requires { Form::kDescription; }) {
    if (!Form::kDescription.empty()) schema["description"] = std::string(Form::kDescription);
  }
  schema["oneOf"] = std::move(alternatives);
  return schema;
}

template <typename E>
FormResult<E> EnumForm<E>::named(std::string_view name) {
  // The list of names grows during the search and is used only when nothing matches. For "halfres"
  // the result is: unknown variant `halfres`, expected one of `FullRes`, `HalfRes`, `QuarterRes`.
  std::string expected;
  for (const auto& variant : Form::kVariants) {
    if (variant.name == name) return variant.value;
    expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", variant.name);
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", name, expected));
}

// ---------------------------------------------------------------------------
// Flag sets

template <typename T>
Json FlagSetForm<T>::to_json(const T& value) {
  // With FAST_BUILD = 1 and FAST_TRACE = 2, the word 3 is written as "FAST_BUILD | FAST_TRACE".
  return Json(write_flags(Form::kFlags, bits_of(value)));
}

template <typename T>
FormResult<T> FlagSetForm<T>::from_json(const Json& json) {
  if (!json.is_string()) return std::unexpected(invalid_type(json, "a string value of `|` separated flags"));
  // `get_ref` throws on a value that is not a string, hence the check above. The text then takes
  // the same path as a YAML scalar.
  return read(json.get_ref<const std::string&>());
}

template <typename T>
Json FlagSetForm<T>::json_schema() {
  return flag_set_schema(Form::kFlags);
}

// ---------------------------------------------------------------------------
// Records

template <typename R>
Json RecordForm<R>::to_json(const R& value) {
  Json object = Json::object();
  for_each_field([&](const auto& field, std::size_t) {
    // Members that are not optional must not reach the `!` test, which need not compile for their
    // type. The `return` leaves only the lambda, so just this field is skipped; an empty optional
    // without `omit_when_absent` is written as null.
    if constexpr (tavik_foundation::is_optional<typename std::remove_cvref_t<decltype(field)>::Member>::value) {
      if (field.omit_when_absent && !(value.*field.member)) return;
    }
    object[std::string(field.name)] = member_form_t<decltype(field)>::to_json(value.*field.member);
  });
  return object;
}

template <typename R>
FormResult<R> RecordForm<R>::from_json(const Json& json) {
  if (json.is_object()) {
    // The lookup goes from fields to members, so unknown keys are ignored. A member that is
    // present with null counts as given: it goes to the member's form and does not select the
    // default.
    return read_fields([&](const auto& field, std::size_t) -> const Json* {
      const auto member = json.find(field.name);
      return member == json.end() ? nullptr : &member.value();
    });
  }
  if (json.is_array()) {
    // In an array, element i belongs to field i. Surplus elements are refused, while a shorter
    // array is accepted if the fields past its end are not required; the count is handed on for
    // the error text.
    if (json.size() > kFieldCount) return std::unexpected(invalid_length(json.size(), "fewer elements in array"));
    return read_fields([&](const auto&, std::size_t index) { return index < json.size() ? &json[index] : nullptr; },
                       json.size());
  }
  return std::unexpected(invalid_type(json, "struct " + struct_name()));
}

template <typename R>
FormResult<R> RecordForm<R>::from_yaml(const YamlNode& node) {
  if (node.is_mapping()) {
    // Entries are sorted into one slot per field first, because keys and items are parallel lists
    // in which a key can repeat. A repeated known field is refused before any value is read;
    // unknown keys are skipped, repeated or not.
    std::array<const YamlNode*, kFieldCount> given{};
    for (std::size_t entry = 0; entry < node.items.size(); ++entry) {
      const std::size_t index = field_index(node.keys[entry]);
      if (index == kFieldCount) continue;
      if (given[index] != nullptr) return std::unexpected(fmt::format("duplicate field `{}`", node.keys[entry]));
      given[index] = &node.items[entry];
    }
    return read_fields([&](const auto&, std::size_t index) { return given[index]; });
  }
  if constexpr (yaml_mapping_only()) {
    // Null stands for a mapping without entries: every field is absent, so defaults apply and a
    // required field still fails. The lambda spells out its return type because a deduced
    // `nullptr_t` would not fit the `const auto*` in `read_fields`.
    if (is_yaml_null(node)) {
      return read_fields([](const auto&, std::size_t) -> const YamlNode* { return nullptr; });
    }
    return std::unexpected(invalid_type(node, "struct " + struct_name()));
  }
  if (node.is_sequence()) {
    if (node.items.size() > kFieldCount) {
      return std::unexpected(invalid_length(node.items.size(), "fewer elements in array"));
    }
    return read_fields(
        [&](const auto&, std::size_t index) { return index < node.items.size() ? &node.items[index] : nullptr; },
        node.items.size());
  }
  return std::unexpected(invalid_type(node, "struct " + struct_name()));
}

template <typename R>
Json RecordForm<R>::json_schema() {
  // The advertised defaults are the member values of a default-constructed record; an optional
  // that is empty there appears as null.
  const R defaults{};
  Json properties = Json::object();
  Json required = Json::array();
  for_each_field([&](const auto& field, std::size_t) {
    Json schema = member_form_t<decltype(field)>::json_schema();
    if (field.required) {
      required.push_back(std::string(field.name));
    } else {
      schema["default"] = member_form_t<decltype(field)>::to_json(defaults.*field.member);
    }
    properties[std::string(field.name)] = std::move(schema);
  });
  Json schema{{"type", "object"}, {"properties", std::move(properties)}};
  // Left out altogether when no field is required.
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

template <typename R>
template <typename Source>
FormResult<R> RecordForm<R>::read_fields(Source source, std::size_t given_count) {
  // Fields that are not given keep the value they have here, unless their `make_default` supplies
  // another.
  R record{};
  std::string error;
  for_each_field([&](const auto& field, std::size_t index) {
    // `for_each_field` offers the lambda no way to stop the walk, so `error` doubles as the stop
    // sign and later fields fall through. Empty means no error yet, so a member form must never
    // fail with an empty text.
    if (!error.empty()) return;
    const auto* given = source(field, index);
    if (given == nullptr) {
      if (!field.required) {
        if (field.make_default != nullptr) record.*field.member = field.make_default();
        return;
      }
      // A short array is reported by length: two elements for three fields, the third required,
      // give `invalid_length(2, ...)` with "3 elements" in the expected text. Otherwise the
      // missing field is named.
      error = given_count < kFieldCount
                  ? invalid_length(given_count, fmt::format("struct {} with {} elements", struct_name(), kFieldCount))
                  : fmt::format("missing field `{}`", field.name);
      return;
    }
    auto value = read_member(field, *given);
    if (!value) {
      error = std::move(value.error());
      return;
    }
    record.*field.member = std::move(*value);
  });
  if (!error.empty()) return std::unexpected(std::move(error));
  return record;
}

// The pointer type returned by `source` picks between this overload and the YAML one below, which
// is how `read_fields` serves both formats with one body.
template <typename R>
template <typename Field>
FormResult<typename std::remove_cvref_t<Field>::Member> RecordForm<R>::read_member(const Field& field,
                                                                                   const Json& json) {
  return member_form_t<decltype(field)>::from_json(json);
}

template <typename R>
template <typename Field>
FormResult<typename std::remove_cvref_t<Field>::Member> RecordForm<R>::read_member(const Field& field,
                                                                                   const YamlNode& node) {
  return member_form_t<decltype(field)>::from_yaml(node);
}

}  // namespace tavik_feature_toggles
