/*
 * Defines the meshlet feature toggles with their identifiers and defaults, which the selection,
 * sizing and render code reads through get(), and describes the visualize mode as a JSON schema.
 */
#include "tavik_virtualized_geometry/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

tavik_feature_toggles::Json
tavik_feature_toggles::ToggleValue<tavik_virtualized_geometry::MeshletVisualizeMode>::json_schema() {
  Json names = Json::array();
  // Taking the names from kVariants means a new variant enters the schema without an edit here.
  for (const auto& variant : kVariants) names.push_back(std::string(variant.name));
  return Json{{"type", "string"},
              {"enum", std::move(names)},
              {"description", "Mode byte passed to the visualize PS. Matches the `switch` in `meshlet_visualize.ps`."}};
}

namespace tavik_virtualized_geometry {

TAVIK_FEATURE_TOGGLE(kTwoPhaseCulling, "c91832d288e54e5e", true);
// Goes through visibility_flags, which clamps it to 16..31; the default takes 16 MiB of flags.
TAVIK_FEATURE_TOGGLE(kVisibilityFlagsLog2, "3c70d8cee8a2588a", 27U);
TAVIK_FEATURE_TOGGLE(kClusterCapacity, "5779c609f7199522", tavik_feature_toggles::Usize{12582912});
// Multiplied by the pool's cluster count in cluster_capacity, which starts from the smallest of
// that product, kClusterCapacity and the world's cluster count.
TAVIK_FEATURE_TOGGLE(kClusterCapacityFactor, "ed817c6ec349f8c0", 16U);
TAVIK_FEATURE_TOGGLE(kPhase2CullParam, "a5e2edf8260ffe4e", 8U);
TAVIK_FEATURE_TOGGLE(kCullThreshold, "ec9d8c40f042fcff", 0.0F);
TAVIK_FEATURE_TOGGLE(kCullLodFlag, "a7a1c34ef58c9817", true);
TAVIK_FEATURE_TOGGLE(kLodDoubling, "1b9cea0df2e20c0d", true);
TAVIK_FEATURE_TOGGLE(kAdaptiveLodScale, "af3e3b3715ce75ff", true);
TAVIK_FEATURE_TOGGLE(kSelectLodFlagA, "49b2c95730f67da5", true);
TAVIK_FEATURE_TOGGLE(kSelectLodFlagB, "02e244724f1417cf", false);
TAVIK_FEATURE_TOGGLE(kSeedLodFlag, "1c54e7d352983273", false);
TAVIK_FEATURE_TOGGLE(kSeedCount, "cd1b3e4a20f360a9", 4U);
// seed_angle_tangent limits this to 0..45 degrees.
TAVIK_FEATURE_TOGGLE(kSeedAngleDegrees, "5787123469b4a781", 8.0F);
TAVIK_FEATURE_TOGGLE(kClusterDrawFlagA, "15c39086adb95edd", true);
TAVIK_FEATURE_TOGGLE(kClusterDrawFlagB, "156f3385666ce66b", false);
TAVIK_FEATURE_TOGGLE(kVisualizeMode, "b9bf768aadab394f", MeshletVisualizeMode::MeshletId);
TAVIK_FEATURE_TOGGLE(kVisualize, "e97ca2efbea9c885", false);
TAVIK_FEATURE_TOGGLE(kRtVisualize, "96d5501aaa620102", false);

}  // namespace tavik_virtualized_geometry
