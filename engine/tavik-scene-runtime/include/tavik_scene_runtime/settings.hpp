#pragma once
// The scene runtime's development settings (feature toggles) that are not
// declared beside the world or the hierarchy. The world's level-of-detail
// pass carries the three designator settings in its constant record.
// Every setting has an empty description; its identifier is its only name.
// Any thread may read them; each read takes the toggle's own lock once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/record_form.hpp"

namespace tavik_scene_runtime {

using tavik_feature_toggles::FeatureToggle;
using tavik_feature_toggles::Usize;

// Build-recipe sizes: the frame function copies the three, in the order
// 643b3566b1f740e5, eb61e44ce732cdaf, bbebf9d8fb12150b, into the recipe it
// hands to the streaming system.
extern constinit const FeatureToggle<Usize> kRecipeSizeA;  // 643b3566b1f740e5, 0
extern constinit const FeatureToggle<Usize> kRecipeSizeB;  // bbebf9d8fb12150b, 0
// Also lets the ray-traced world skip two per-item build steps while 0.
extern constinit const FeatureToggle<Usize> kRecipeSizeC;  // eb61e44ce732cdaf, 4
// Registered and read by nothing.
extern constinit const FeatureToggle<bool> kUnreadRootFlag;  // a2ddde74f64018ce, true

namespace scene_system {
// On: table-of-contents changes drive the hot reload of models and worlds.
extern constinit const FeatureToggle<bool> kHotReload;  // f0046a083c0d6940, false
}  // namespace scene_system

namespace lod_designator {
extern constinit const FeatureToggle<bool> kLodFlag;           // bd73a6f8fedaad92, true
extern constinit const FeatureToggle<float> kLodFactor;        // d1023b6280ec18b0, 1.0 (0.05 after start-up)
extern constinit const FeatureToggle<std::uint32_t> kLodBias;  // 80f63f850460be65, 0

// The value the application gives `kLodFactor` at start-up unless one was set before.
inline constexpr float kStartupLodFactor = 0.05F;
// Sets the factor (`kLodFactor` unless another is given) to `kStartupLodFactor`
// unless a value was stored in it already.
void apply_startup_lod_factor(tavik_feature_toggles::DevelopmentFeatureToggle<float>& factor = *kLodFactor);

}  // namespace lod_designator

namespace motion_matching {
extern constinit const FeatureToggle<std::string> kLocomotionSet;  // 2fccc2d3b283a647, "locomotion" (unread)
extern constinit const FeatureToggle<bool> kMotionMatchingFlag;    // d5de7b83a7f65bc9, false
}  // namespace motion_matching

namespace meshlet_raster_world {
extern constinit const FeatureToggle<bool> kRasterFlagA;           // b2863b4327654bc0, true
extern constinit const FeatureToggle<bool> kRasterFlagB;           // 173fe012a5261429, false
extern constinit const FeatureToggle<std::uint32_t> kRasterCount;  // c9cee9ec000371bd, 1280
extern constinit const FeatureToggle<float> kRasterUnreadValue;    // fc20781796209cc6, 15.0 (unread)
}  // namespace meshlet_raster_world

namespace wind {
struct WindSettings {
  std::array<float, 2> direction{1.0F, 0.0F};
  float strength = 4.0F;
  float noise_scroll_speed = 0.1F;
  float directional_bias = 0.2F;

  bool operator==(const WindSettings&) const = default;
};
}  // namespace wind

}  // namespace tavik_scene_runtime

// Every field must be given, in YAML and JSON alike; YAML text holds a mapping.
template <>
struct tavik_feature_toggles::ToggleValue<tavik_scene_runtime::wind::WindSettings>
    : tavik_feature_toggles::RecordForm<tavik_scene_runtime::wind::WindSettings> {
  using Wind = tavik_scene_runtime::wind::WindSettings;
  static constexpr std::string_view kTypeName = "tavik_scene_runtime::procedural_mesh::wind::WindSettings";
  static constexpr bool kYamlMappingOnly = true;
  static constexpr auto kFields =
      std::make_tuple(tavik_feature_toggles::required_field("direction", &Wind::direction),
                      tavik_feature_toggles::required_field("strength", &Wind::strength),
                      tavik_feature_toggles::required_field("noise_scroll_speed", &Wind::noise_scroll_speed),
                      tavik_feature_toggles::required_field("directional_bias", &Wind::directional_bias));
  // The record's readers, with the `direction` pair's length refused as "a
  // sequence of 2 f32 values" (settings.cpp).
  static tavik_feature_toggles::FormResult<Wind> from_json(const Json& json);
  static tavik_feature_toggles::FormResult<Wind> from_yaml(const tavik_feature_toggles::YamlNode& node);
};

namespace tavik_scene_runtime::wind {
// Read by the wind editor and the wind pass.
extern constinit const FeatureToggle<WindSettings> kWindSettings;  // 1ad8d9df86454114
}  // namespace tavik_scene_runtime::wind

namespace tavik_scene_runtime::procedural_mesh {
// On: the procedural-mesh system takes its GPU tables, the wind pass's records
// and the animated copies' positions into each frame's render graph, where
// the graph's inspection tools can name and read them.
extern constinit const FeatureToggle<bool> kInspectionImports;  // 7556f05139fe1a98, false
}  // namespace tavik_scene_runtime::procedural_mesh

namespace tavik_scene_runtime::world_editor {
// "Visualize nodes": shows the visualisation settings and draws the hierarchy.
extern constinit const FeatureToggle<bool> kVisualizeNodes;           // 9863388448095435, false
extern constinit const FeatureToggle<float> kTranslationSliderRange;  // 699c5d9c8be4c617, 1.0 world units
extern constinit const FeatureToggle<float> kRotationSliderRange;     // 0c16657de72d1d18, 6.0 degrees
extern constinit const FeatureToggle<float> kScaleSliderRange;        // a755f061914ba712, 0.06
}  // namespace tavik_scene_runtime::world_editor
