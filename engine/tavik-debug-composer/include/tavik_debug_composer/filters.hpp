#pragma once
// Which resource types the render-graph debug composer lists when it is
// created: the development toggle `kDefaultFilters` ("fcb631a3593123bd"),
// settable as YAML or JSON like every toggle. The composer copies the value
// once at creation. The toggle guards its value with its own lock.

#include <nlohmann/json.hpp>
#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_render_graph/resources.hpp>

#include <array>
#include <string_view>

namespace tavik_debug_composer {

// One flag per resource type, indexed by `RenderGraphResourceType`.
struct DefaultFiltersMap {
  static constexpr std::size_t kTypeCount = 5;
  // "Buffer", "Texture", "BottomLevel", "TopLevel", "ShaderBindingTable".
  static constexpr std::array<std::string_view, kTypeCount> kKeys{"Buffer", "Texture", "BottomLevel", "TopLevel",
                                                                  "ShaderBindingTable"};
  std::array<bool, kTypeCount> shown{};

  // Only textures are listed.
  static DefaultFiltersMap retail() {
    DefaultFiltersMap map;
    map.shown[static_cast<std::size_t>(tavik_render_graph::RenderGraphResourceType::Texture)] = true;
    return map;
  }
  bool operator[](tavik_render_graph::RenderGraphResourceType type) const {
    return shown[static_cast<std::size_t>(type)];
  }
  friend bool operator==(const DefaultFiltersMap&, const DefaultFiltersMap&) = default;
};

}  // namespace tavik_debug_composer

// A mapping from type name to boolean: unnamed types are off, an unknown key fails the whole value.
template <>
struct tavik_feature_toggles::ToggleValue<tavik_debug_composer::DefaultFiltersMap> {
  using Map = tavik_debug_composer::DefaultFiltersMap;
  static std::string type_name() { return "tavik_render_graph::debug_ui::DefaultFiltersMap"; }
  static std::string description() { return "A map representing the filter state of the debug composer"; }
  static Json to_json(const Map& value);
  static FormResult<Map> from_json(const Json& json);
  static FormResult<Map> from_yaml(const YamlNode& node);
  static Json json_schema() { return Json{{"type", "object"}, {"additionalProperties", Json{{"type", "boolean"}}}}; }
  static bool equal(const Map& a, const Map& b) { return a == b; }
};

namespace tavik_debug_composer {

// "fcb631a3593123bd": the resource types the debug composer lists at creation.
extern constinit const tavik_feature_toggles::FeatureToggle<DefaultFiltersMap> kDefaultFilters;

}  // namespace tavik_debug_composer
