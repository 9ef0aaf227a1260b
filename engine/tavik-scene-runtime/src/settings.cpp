/*
 * Defines the runtime's feature toggles, each from a name, an id string and one or more default
 * values, and adjusts how wind settings are read from JSON and YAML. Both readers first check the
 * length of a `direction` sequence, so that a wrong count gets its own error text, and then pass
 * the unmodified input to the record reader. Everything else about the input, including a
 * `direction` that is not a sequence, is left to that reader.
 */
#include "tavik_scene_runtime/settings.hpp"

#include <optional>
#include <string>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_scene_runtime {

TAVIK_FEATURE_TOGGLE(kRecipeSizeA, "643b3566b1f740e5", std::size_t{0});
TAVIK_FEATURE_TOGGLE(kRecipeSizeB, "bbebf9d8fb12150b", std::size_t{0});
TAVIK_FEATURE_TOGGLE(kRecipeSizeC, "eb61e44ce732cdaf", std::size_t{4});
TAVIK_FEATURE_TOGGLE(kUnreadRootFlag, "a2ddde74f64018ce", true);

namespace scene_system {
TAVIK_FEATURE_TOGGLE(kHotReload, "f0046a083c0d6940", false);
}  // namespace scene_system

namespace lod_designator {
// Declared in this order: the listing shows them so.
TAVIK_FEATURE_TOGGLE(kLodFlag, "bd73a6f8fedaad92", true);
TAVIK_FEATURE_TOGGLE(kLodFactor, "d1023b6280ec18b0", 1.0F);
TAVIK_FEATURE_TOGGLE(kLodBias, "80f63f850460be65", 0U);

void apply_startup_lod_factor(tavik_feature_toggles::DevelopmentFeatureToggle<float>& factor) {
  // A factor that was already changed is kept, so a value chosen earlier wins over the startup
  // one.
  if (!factor.changed()) factor.set(kStartupLodFactor);
}

}  // namespace lod_designator

namespace motion_matching {
TAVIK_FEATURE_TOGGLE(kLocomotionSet, "2fccc2d3b283a647", "locomotion");
TAVIK_FEATURE_TOGGLE(kMotionMatchingFlag, "d5de7b83a7f65bc9", false);
}  // namespace motion_matching

namespace meshlet_raster_world {
TAVIK_FEATURE_TOGGLE(kRasterFlagA, "b2863b4327654bc0", true);
TAVIK_FEATURE_TOGGLE(kRasterFlagB, "173fe012a5261429", false);
TAVIK_FEATURE_TOGGLE(kRasterCount, "c9cee9ec000371bd", 1280U);
TAVIK_FEATURE_TOGGLE(kRasterUnreadValue, "fc20781796209cc6", 15.0F);
}  // namespace meshlet_raster_world

namespace wind {
TAVIK_FEATURE_TOGGLE(kWindSettings, "1ad8d9df86454114", WindSettings{});
}  // namespace wind

namespace procedural_mesh {
TAVIK_FEATURE_TOGGLE(kInspectionImports, "7556f05139fe1a98", false);
}  // namespace procedural_mesh

namespace world_editor {
TAVIK_FEATURE_TOGGLE(kVisualizeNodes, "9863388448095435", false);
TAVIK_FEATURE_TOGGLE(kTranslationSliderRange, "699c5d9c8be4c617", 1.0F);
TAVIK_FEATURE_TOGGLE(kRotationSliderRange, "0c16657de72d1d18", 6.0F);
TAVIK_FEATURE_TOGGLE(kScaleSliderRange, "a755f061914ba712", 0.06F);
}  // namespace world_editor

}  // namespace tavik_scene_runtime

namespace {

using tavik_feature_toggles::Json;
using tavik_feature_toggles::YamlNode;

// A given `direction` whose length is not 2, refused the way the pair is named.
std::optional<std::string> direction_length_error(std::size_t length) {
  // A length of 1 is refused here and a length of 3 on the next line, each with its own wording.
  if (length < 2) return tavik_feature_toggles::invalid_length(length, "a sequence of 2 f32 values");
  if (length > 2) return tavik_feature_toggles::invalid_length(length, "fewer elements in array");
  return std::nullopt;
}

// Finds `direction` in either shape: by name in an object, or as the first element of an array of
// one to four elements. Null means there is nothing to check, as for an empty or five-element
// array. The pointer refers into `json` and must not outlive it.
const Json* given_direction(const Json& json) {
  if (json.is_object()) {
    const auto member = json.find("direction");
    return member == json.end() ? nullptr : &member.value();
  }
  if (json.is_array() && !json.empty() && json.size() <= 4) return &json[0];
  return nullptr;
}

}  // namespace

tavik_feature_toggles::FormResult<tavik_scene_runtime::wind::WindSettings>
tavik_feature_toggles::ToggleValue<tavik_scene_runtime::wind::WindSettings>::from_json(const Json& json) {
  if (const Json* direction = given_direction(json); direction != nullptr && direction->is_array()) {
    if (auto error = direction_length_error(direction->size())) return std::unexpected(std::move(*error));
  }
  return RecordForm::from_json(json);
}

tavik_feature_toggles::FormResult<tavik_scene_runtime::wind::WindSettings>
tavik_feature_toggles::ToggleValue<tavik_scene_runtime::wind::WindSettings>::from_yaml(const YamlNode& node) {
  if (node.is_mapping()) {
    // Keys and items run in parallel, so one index serves both. The loop goes on after a match, so
    // a repeated `direction` key has each of its sequences checked.
    for (std::size_t entry = 0; entry < node.keys.size(); ++entry) {
      if (node.keys[entry] != "direction" || !node.items[entry].is_sequence()) continue;
      if (auto error = direction_length_error(node.items[entry].items.size()))
        return std::unexpected(std::move(*error));
    }
  }
  return RecordForm::from_yaml(node);
}
