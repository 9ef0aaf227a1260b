#pragma once
// Records as toggle values: written as an object with one member per field in
// declaration order, read from such an object (members in any order, unknown
// ones skipped, a repeated one refused) or from an array of the field values in
// declaration order. A missing optional field takes its value from the
// default-constructed record, so `R{}` must hold the defaults. A component
// declares the field table once, with the fields' kebab-case names:
//
//   template <>
//   struct tavik_feature_toggles::ToggleValue<GpuLogInfo> : tavik_feature_toggles::RecordForm<GpuLogInfo> {
//     static constexpr std::string_view kTypeName = "tavik_render_backend_api::shader_logging::GpuLogInfo";
//     static constexpr auto kFields = std::make_tuple(
//         tavik_feature_toggles::field("enable-timestamps", &GpuLogInfo::enable_timestamps),
//         tavik_feature_toggles::field("shader-warnings", &GpuLogInfo::shader_warnings));
//   };
//
// `required_field(...)` marks a field that must be given; `.or_default(make)`
// takes a missing one from `make()` instead, `.omit_if_absent()` leaves an empty
// optional out when writing. Every field's type
// needs a form of its own. The specialisation must be written at global
// namespace scope. Pure functions.

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "tavik_feature_toggles/value_forms.hpp"
#include "tavik_foundation/field_table.hpp"

namespace tavik_feature_toggles {

// The field table is the foundation's; a field is required here only when
// marked `required_field`, otherwise a missing one keeps the default.
using tavik_foundation::field;
using tavik_foundation::required_field;

template <typename R>
struct RecordForm {
  using Form = ToggleValue<R>;

  static std::string type_name() { return std::string(Form::kTypeName); }

  static Json to_json(const R& value) {
    Json object = Json::object();
    for_each_field([&](const auto& field, std::size_t) {
      if constexpr (tavik_foundation::is_optional<typename std::remove_cvref_t<decltype(field)>::Member>::value) {
        if (field.omit_when_absent && !(value.*field.member)) return;
      }
      object[std::string(field.name)] = member_form_t<decltype(field)>::to_json(value.*field.member);
    });
    return object;
  }

  static FormResult<R> from_json(const Json& json) {
    if (json.is_object()) {
      return read_fields([&](const auto& field, std::size_t) -> const Json* {
        const auto member = json.find(field.name);
        return member == json.end() ? nullptr : &member.value();
      });
    }
    if (json.is_array()) {
      if (json.size() > kFieldCount) return std::unexpected(invalid_length(json.size(), "fewer elements in array"));
      return read_fields([&](const auto&, std::size_t index) { return index < json.size() ? &json[index] : nullptr; },
                         json.size());
    }
    return std::unexpected(invalid_type(json, "struct " + struct_name()));
  }

  static FormResult<R> from_yaml(const YamlNode& node) {
    if (node.is_mapping()) {
      std::array<const YamlNode*, kFieldCount> given{};
      for (std::size_t entry = 0; entry < node.items.size(); ++entry) {
        const std::size_t index = field_index(node.keys[entry]);
        if (index == kFieldCount) continue;
        if (given[index] != nullptr) return std::unexpected(fmt::format("duplicate field `{}`", node.keys[entry]));
        given[index] = &node.items[entry];
      }
      return read_fields([&](const auto&, std::size_t index) { return given[index]; });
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

  static Json json_schema() {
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
    if (!required.empty()) schema["required"] = std::move(required);
    return schema;
  }

  static bool equal(const R& a, const R& b) {
    bool same = true;
    for_each_field([&](const auto& field, std::size_t) {
      same = same && member_form_t<decltype(field)>::equal(a.*field.member, b.*field.member);
    });
    return same;
  }

 private:
  static constexpr std::size_t kFieldCount = std::tuple_size_v<std::remove_cvref_t<decltype(Form::kFields)>>;

  template <typename Field>
  using member_form_t = ToggleValue<typename std::remove_cvref_t<Field>::Member>;

  template <typename Visit>
  static void for_each_field(Visit&& visit) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (visit(std::get<I>(Form::kFields), I), ...);
    }(std::make_index_sequence<kFieldCount>());
  }

  static std::size_t field_index(std::string_view name) {
    std::size_t found = kFieldCount;
    for_each_field([&](const auto& field, std::size_t index) {
      if (found == kFieldCount && field.name == name) found = index;
    });
    return found;
  }

  // Short name for error texts: the last component of the type path.
  static std::string struct_name() {
    const std::string_view path = Form::kTypeName;
    const std::size_t colon = path.rfind(':');
    return std::string(colon == std::string_view::npos ? path : path.substr(colon + 1));
  }

  // Builds the record from the defaults, reading every field that `source`
  // finds (a Json or YamlNode pointer, or nullptr when not given). With an
  // array of `given_count` elements, a missing required field is a length error.
  template <typename Source>
  static FormResult<R> read_fields(Source source, std::size_t given_count = kFieldCount) {
    R record{};
    std::string error;
    for_each_field([&](const auto& field, std::size_t index) {
      if (!error.empty()) return;
      const auto* given = source(field, index);
      if (given == nullptr) {
        if (!field.required) {
          if (field.make_default != nullptr) record.*field.member = field.make_default();
          return;
        }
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

  template <typename Field>
  static auto read_member(const Field& field, const Json& json) {
    return member_form_t<decltype(field)>::from_json(json);
  }
  template <typename Field>
  static auto read_member(const Field& field, const YamlNode& node) {
    return member_form_t<decltype(field)>::from_yaml(node);
  }
};

}  // namespace tavik_feature_toggles
