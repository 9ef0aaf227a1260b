#pragma once
// Value types of the hybrid frame renderer's feature toggles: the opacity
// micromap debug view and the cache that backs diffuse global illumination.
// Plain values; their toggle forms are declared below.

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <tuple>

#include "tavik_feature_toggles/enum_form.hpp"
#include "tavik_feature_toggles/record_form.hpp"

namespace tavik_hybrid_renderer {

// The opacity micromap debug view; every field defaults to off, so a value
// that names only some fields leaves the others off.
struct OmmVisualizationSettings {
  bool enabled = false;
  bool force_2_states = false;  // show two-state micromaps even where four states are stored
  bool x_ray = false;           // draw micromapped geometry through what occludes it
};

enum class GlobalIlluminationBackingCache : std::uint8_t { Clipmap = 0, HashGrid = 1, Nrc = 2, Disabled = 3 };

// Every cache in value order, as the settings panel offers them.
inline constexpr std::array<GlobalIlluminationBackingCache, 4> kBackingCaches{
    GlobalIlluminationBackingCache::Clipmap, GlobalIlluminationBackingCache::HashGrid,
    GlobalIlluminationBackingCache::Nrc, GlobalIlluminationBackingCache::Disabled};

// For the interface only; never read back.
constexpr std::string_view display_name(GlobalIlluminationBackingCache cache) {
  constexpr std::array<std::string_view, 4> kNames{"Clipmap", "Hash grid", "Nrc", "Disabled"};
  return kNames[static_cast<std::size_t>(cache) & 3];
}

}  // namespace tavik_hybrid_renderer

template <>
struct tavik_feature_toggles::ToggleValue<tavik_hybrid_renderer::OmmVisualizationSettings>
    : tavik_feature_toggles::RecordForm<tavik_hybrid_renderer::OmmVisualizationSettings> {
  using Settings = tavik_hybrid_renderer::OmmVisualizationSettings;
  static constexpr std::string_view kTypeName = "tavik_hybrid_renderer::OmmVisualizationSettings";
  static constexpr auto kFields =
      std::make_tuple(tavik_feature_toggles::field("enabled", &Settings::enabled),
                      tavik_feature_toggles::field("force_2_states", &Settings::force_2_states),
                      tavik_feature_toggles::field("x_ray", &Settings::x_ray));

  // In "dev.yaml" a null (plain "~", "null" in any case, or nothing) leaves
  // every field off, and only a mapping names fields: a quoted "null" is text.
  static tavik_feature_toggles::FormResult<Settings> from_yaml(const tavik_feature_toggles::YamlNode& node) {
    if (tavik_feature_toggles::is_yaml_null(node)) return Settings{};
    if (!node.is_mapping()) return std::unexpected(tavik_feature_toggles::invalid_type(node, "a mapping"));
    return RecordForm::from_yaml(node);
  }
};

template <>
struct tavik_feature_toggles::ToggleValue<tavik_hybrid_renderer::GlobalIlluminationBackingCache>
    : tavik_feature_toggles::EnumForm<tavik_hybrid_renderer::GlobalIlluminationBackingCache> {
  using Cache = tavik_hybrid_renderer::GlobalIlluminationBackingCache;
  static constexpr std::string_view kTypeName = "tavik_hybrid_renderer::GlobalIlluminationBackingCache";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<Cache>, 4> kVariants{{
      {Cache::Clipmap, "clipmap"},
      {Cache::HashGrid, "hash-grid"},
      {Cache::Nrc, "nrc"},
      {Cache::Disabled, "disabled"},
  }};
  // The caches form one "enum"; "disabled" stands apart with what it means.
  static tavik_feature_toggles::Json json_schema() {
    using tavik_feature_toggles::Json;
    return Json{
        {"oneOf", Json::array({Json{{"type", "string"}, {"enum", Json::array({"clipmap", "hash-grid", "nrc"})}},
                               Json{{"type", "string"},
                                    {"const", "disabled"},
                                    {"description",
                                     "No backing cache: the screen-space GI gather contributes only its single NEE "
                                     "bounce\n(direct + 1 indirect). Used to validate the screen-space path against "
                                     "a 2-bounce reference."}}})}};
  }
};
