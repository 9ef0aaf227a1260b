#pragma once
// Enumerations without data as toggle values: written as the variant's name
// ("HalfRes"), read from that name or from an object whose only member is the
// name with null as value; names match byte for byte. A component declares the
// variant table once, next to the enumeration:
//
//   template <>
//   struct tavik_feature_toggles::ToggleValue<ResolutionScale>
//       : tavik_feature_toggles::EnumForm<ResolutionScale> {
//     static constexpr std::string_view kTypeName = "tavik_gpu_shared::resolutions::ResolutionScale";
//     static constexpr std::array<tavik_feature_toggles::EnumVariant<ResolutionScale>, 3> kVariants{{
//         {ResolutionScale::FullRes, "FullRes"},
//         {ResolutionScale::HalfRes, "HalfRes"},
//         {ResolutionScale::QuarterRes, "QuarterRes"}}};
//   };
//
// The schema lists the names under "enum"; when the specialisation also has a
// `static constexpr std::string_view kDescription` or any variant carries a
// description, it is a "oneOf" of string constants with their descriptions.
// The specialisation must be written at global namespace scope.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "tavik_feature_toggles/value_forms.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_feature_toggles {

template <typename E>
struct EnumVariant {
  E value;
  std::string_view name;
  std::string_view description = {};
};

template <typename E>
struct EnumForm {
  using Form = ToggleValue<E>;

  static std::string type_name() { return std::string(Form::kTypeName); }

  static Json to_json(const E& value) {
    for (const auto& variant : Form::kVariants) {
      if (variant.value == value) return Json(std::string(variant.name));
    }
    TAVIK_PANIC("`{}` holds the value {}, which its variant table does not name", Form::kTypeName,
                static_cast<long long>(value));
  }

  static FormResult<E> from_json(const Json& json) {
    if (json.is_string()) return named(json.get_ref<const std::string&>());
    if (json.is_object()) {
      if (json.size() != 1) return std::unexpected(invalid_value(json, "map with a single key"));
      const auto member = json.begin();
      if (!member.value().is_null()) return std::unexpected(invalid_type(member.value(), "unit variant"));
      return named(member.key());
    }
    return std::unexpected(invalid_type(json, "string or map"));
  }

  static FormResult<E> from_yaml(const YamlNode& node) {
    if (node.is_scalar()) return named(node.text);
    if (node.is_mapping()) {
      if (node.items.size() != 1) return std::unexpected(invalid_type(node, "map with a single key"));
      if (!node.items.front().is_null()) return std::unexpected(invalid_type(node.items.front(), "unit variant"));
      return named(node.keys.front());
    }
    return std::unexpected(invalid_type(node, "string or map"));
  }

  static Json json_schema() {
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
    if constexpr (requires { Form::kDescription; }) {
      if (!Form::kDescription.empty()) schema["description"] = std::string(Form::kDescription);
    }
    schema["oneOf"] = std::move(alternatives);
    return schema;
  }

  static bool equal(const E& a, const E& b) { return a == b; }

 private:
  static constexpr bool has_description() {
    if constexpr (requires { Form::kDescription; }) {
      return !Form::kDescription.empty();
    } else {
      return false;
    }
  }

  static FormResult<E> named(std::string_view name) {
    std::string expected;
    for (const auto& variant : Form::kVariants) {
      if (variant.name == name) return variant.value;
      expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", variant.name);
    }
    return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", name, expected));
  }
};

}  // namespace tavik_feature_toggles
