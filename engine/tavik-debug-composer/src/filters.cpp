/*
 * Converts the default resource type filters to and from toggle values and defines the toggle that
 * holds them. Both readers turn a key into an index with key_index and store the boolean at that
 * index in shown, while to_json walks the same key table, so the two directions agree. Reading is
 * strict: the first unknown key or non-boolean value ends it with an error and no map.
 */
#include "tavik_debug_composer/filters.hpp"

#include <fmt/format.h>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace {

using tavik_debug_composer::DefaultFiltersMap;
using tavik_feature_toggles::FormResult;

FormResult<std::size_t> key_index(std::string_view key) {
  for (std::size_t i = 0; i < DefaultFiltersMap::kKeys.size(); ++i) {
    if (DefaultFiltersMap::kKeys[i] == key) return i;
  }
  // The names are written out by hand, so a change to kKeys needs the same change in this text.
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected one of `Buffer`, `Texture`, `BottomLevel`, "
                  "`TopLevel`, `ShaderBindingTable`",
                  key));
}

}  // namespace

namespace tavik_feature_toggles {

Json ToggleValue<DefaultFiltersMap>::to_json(const DefaultFiltersMap& value) {
  Json object = Json::object();
  for (std::size_t i = 0; i < DefaultFiltersMap::kKeys.size(); ++i) {
    object[std::string(DefaultFiltersMap::kKeys[i])] = value.shown[i];
  }
  return object;
}

FormResult<DefaultFiltersMap> ToggleValue<DefaultFiltersMap>::from_json(const Json& json) {
  if (!json.is_object()) return std::unexpected(invalid_type(json, "a map"));
  // Keys missing from the input keep the values of a default-constructed map.
  DefaultFiltersMap map;
  for (const auto& [key, value] : json.items()) {
    const auto index = key_index(key);
    if (!index) return std::unexpected(index.error());
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    map.shown[*index] = value.get<bool>();
  }
  return map;
}

FormResult<DefaultFiltersMap> ToggleValue<DefaultFiltersMap>::from_yaml(const YamlNode& node) {
  if (!node.is_mapping()) return std::unexpected(invalid_type(node, "a map"));
  DefaultFiltersMap map;
  // Read entry by entry so that a repeated key keeps its last value.
  for (std::size_t entry = 0; entry < node.keys.size(); ++entry) {
    const auto index = key_index(node.keys[entry]);
    if (!index) return std::unexpected(index.error());
    const YamlNode& value = node.items[entry];
    // Quoted and non-scalar values become a null Json, so a quoted "true" is refused as not being
    // a boolean.
    const Json resolved = value.is_scalar() && !value.quoted ? resolve_plain_scalar(value.text) : Json();
    if (!resolved.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    map.shown[*index] = resolved.get<bool>();
  }
  return map;
}

}  // namespace tavik_feature_toggles

namespace tavik_debug_composer {

TAVIK_FEATURE_TOGGLE(kDefaultFilters, "fcb631a3593123bd", DefaultFiltersMap::retail());

}  // namespace tavik_debug_composer
