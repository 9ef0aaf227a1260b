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
// optional out when writing. A form that declares
// `static constexpr bool kYamlMappingOnly = true;` reads YAML text as a mapping
// only: a null root (any spelling of "null", "~", an empty text) reads as an
// empty mapping, so it fails on the first required field, and a sequence or a
// scalar is refused. Every field's type
// needs a form of its own. The specialisation must be written at global
// namespace scope. Pure functions. The bodies that build and read JSON are in
// form_definitions.hpp, so that the readers of a record toggle need no JSON.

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

  static Json to_json(const R& value);
  static FormResult<R> from_json(const Json& json);
  static FormResult<R> from_yaml(const YamlNode& node);
  static Json json_schema();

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

  static constexpr bool yaml_mapping_only() {
    if constexpr (requires { Form::kYamlMappingOnly; }) {
      return Form::kYamlMappingOnly;
    } else {
      return false;
    }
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
  static FormResult<R> read_fields(Source source, std::size_t given_count = kFieldCount);

  template <typename Field>
  static FormResult<typename std::remove_cvref_t<Field>::Member> read_member(const Field& field, const Json& json);
  template <typename Field>
  static FormResult<typename std::remove_cvref_t<Field>::Member> read_member(const Field& field, const YamlNode& node);
};

}  // namespace tavik_feature_toggles
