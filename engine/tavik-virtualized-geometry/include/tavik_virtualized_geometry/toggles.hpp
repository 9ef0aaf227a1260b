#pragma once
// Feature toggles of virtualized (meshlet) geometry and the debug-view mode.
// The toggles are process-wide (see tavik_feature_toggles) and read afresh on
// the render thread every frame; nothing here caches a value across frames.
// The two visualize switches are read by the hybrid renderer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/enum_form.hpp"

namespace tavik_virtualized_geometry {

// The mode word of both visualize passes; the visualize shader switches on it in this order.
enum class MeshletVisualizeMode : std::uint32_t { MeshletId = 0, TriangleId = 1, Normal = 2, Depth = 3 };

}  // namespace tavik_virtualized_geometry

template <>
struct tavik_feature_toggles::ToggleValue<tavik_virtualized_geometry::MeshletVisualizeMode>
    : tavik_feature_toggles::EnumForm<tavik_virtualized_geometry::MeshletVisualizeMode> {
  using Mode = tavik_virtualized_geometry::MeshletVisualizeMode;
  static constexpr std::string_view kTypeName = "tavik_virtualized_geometry::MeshletVisualizeMode";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<Mode>, 4> kVariants{{
      {Mode::MeshletId, "meshlet-id"},
      {Mode::TriangleId, "triangle-id"},
      {Mode::Normal, "normal"},
      {Mode::Depth, "depth"},
  }};
  // One plain "enum" with a description (the generic form would make it a "oneOf").
  static tavik_feature_toggles::Json json_schema();
};

namespace tavik_virtualized_geometry {

using tavik_feature_toggles::FeatureToggle;

extern constinit const FeatureToggle<bool> kTwoPhaseCulling;                          // c91832d288e54e5e, true
extern constinit const FeatureToggle<std::uint32_t> kVisibilityFlagsLog2;             // 3c70d8cee8a2588a, 27
extern constinit const FeatureToggle<tavik_feature_toggles::Usize> kClusterCapacity;  // 5779c609f7199522, 12582912
extern constinit const FeatureToggle<std::uint32_t> kClusterCapacityFactor;           // ed817c6ec349f8c0, 16
extern constinit const FeatureToggle<std::uint32_t> kPhase2CullParam;                 // a5e2edf8260ffe4e, 8
extern constinit const FeatureToggle<float> kCullThreshold;                           // ec9d8c40f042fcff, 0.0
extern constinit const FeatureToggle<bool> kCullLodFlag;                              // a7a1c34ef58c9817, true
extern constinit const FeatureToggle<bool> kLodDoubling;                              // 1b9cea0df2e20c0d, true
extern constinit const FeatureToggle<bool> kAdaptiveLodScale;                         // af3e3b3715ce75ff, true
extern constinit const FeatureToggle<bool> kSelectLodFlagA;                           // 49b2c95730f67da5, true
extern constinit const FeatureToggle<bool> kSelectLodFlagB;                           // 02e244724f1417cf, false
extern constinit const FeatureToggle<bool> kSeedLodFlag;                              // 1c54e7d352983273, false
extern constinit const FeatureToggle<std::uint32_t> kSeedCount;                       // cd1b3e4a20f360a9, 4
extern constinit const FeatureToggle<float> kSeedAngleDegrees;                        // 5787123469b4a781, 8.0
extern constinit const FeatureToggle<bool> kClusterDrawFlagA;                         // 15c39086adb95edd, true
extern constinit const FeatureToggle<bool> kClusterDrawFlagB;                         // 156f3385666ce66b, false
extern constinit const FeatureToggle<MeshletVisualizeMode> kVisualizeMode;            // b9bf768aadab394f, meshlet-id
extern constinit const FeatureToggle<bool> kVisualize;                                // e97ca2efbea9c885, false
extern constinit const FeatureToggle<bool> kRtVisualize;                              // 96d5501aaa620102, false

}  // namespace tavik_virtualized_geometry
