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

// The bodies of the form are in form_definitions.hpp, so that the readers of
// a toggle of an enumeration need no JSON.

#include <string>
#include <string_view>

#include "tavik_feature_toggles/value_forms.hpp"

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
  static Json to_json(const E& value);
  static FormResult<E> from_json(const Json& json);
  static FormResult<E> from_yaml(const YamlNode& node);
  static Json json_schema();
  static bool equal(const E& a, const E& b) { return a == b; }

 private:
  static constexpr bool has_description() {
    if constexpr (requires { Form::kDescription; }) {
      return !Form::kDescription.empty();
    } else {
      return false;
    }
  }

  static FormResult<E> named(std::string_view name);
};

}  // namespace tavik_feature_toggles
