#pragma once
// The toggle value form of `Namespace`, for the toggles that hold one (the asset
// store's namespace override, an optional `Namespace` whose absent state is
// null). It reuses this library's JSON and YAML readers and schema, so a
// toggle reads a namespace exactly as every other reader does. Pure functions.

#include <string>

#include "tavik_feature_toggles/value_forms.hpp"
#include "tavik_kesh/namespace.hpp"

template <>
struct tavik_feature_toggles::ToggleValue<tavik_kesh::Namespace> {
  static std::string type_name() { return std::string(tavik_kesh::kNamespaceTypeName); }
  static Json to_json(const tavik_kesh::Namespace& value) { return tavik_kesh::to_json(value); }
  static FormResult<tavik_kesh::Namespace> from_json(const Json& json);
  // Any scalar is text, as in `namespace_from_yaml`; a repeated key is refused.
  static FormResult<tavik_kesh::Namespace> from_yaml(const YamlNode& node);
  static Json json_schema() { return tavik_kesh::namespace_schema(); }
  static bool equal(const tavik_kesh::Namespace& a, const tavik_kesh::Namespace& b) { return a == b; }
};
