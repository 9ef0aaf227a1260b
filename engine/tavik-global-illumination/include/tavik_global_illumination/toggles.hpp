#pragma once
// Feature toggles of diffuse global illumination and the quality level type
// they use. The toggles are process-wide (see tavik_feature_toggles); any
// thread may read them, and a change takes effect at the reader's next copy.

#include <array>
#include <cstdint>
#include <string_view>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/enum_form.hpp"
#include "tavik_gpu_shared/resolutions.hpp"

namespace tavik_global_illumination {

// Stored as 32 bits because it travels in the frame's GI constants.
enum class GlobalIlluminationQualitySettings : std::uint32_t { Low = 0, Medium = 1, High = 2 };

}  // namespace tavik_global_illumination

template <>
struct tavik_feature_toggles::ToggleValue<tavik_global_illumination::GlobalIlluminationQualitySettings>
    : tavik_feature_toggles::EnumForm<tavik_global_illumination::GlobalIlluminationQualitySettings> {
  using Quality = tavik_global_illumination::GlobalIlluminationQualitySettings;
  static constexpr std::string_view kTypeName = "tavik_global_illumination::GlobalIlluminationQualitySettings";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<Quality>, 3> kVariants{{
      {Quality::Low, "Low"},
      {Quality::Medium, "Medium"},
      {Quality::High, "High"},
  }};
};

namespace tavik_global_illumination {

using tavik_feature_toggles::FeatureToggle;
using tavik_gpu_shared::resolutions::ResolutionScale;

// Trace with inline ray queries from compute kernels instead of ray-tracing pipelines.
extern constinit const FeatureToggle<bool> kTraceWithRayQuery;                     // ea9e88511edb1e6d, false
extern constinit const FeatureToggle<float> kIndirectLightMultiplier;              // 16af871191992b28, 1.0
extern constinit const FeatureToggle<bool> kClipmapDeterminismCheck;               // 0be836c98b02f8d2, false
extern constinit const FeatureToggle<bool> kTraceValidation;                       // 228fe38242aed4b4, true
extern constinit const FeatureToggle<ResolutionScale> kTraceResolution;            // ccbf4a619e15e530, HalfRes
extern constinit const FeatureToggle<GlobalIlluminationQualitySettings> kQuality;  // 6e19bfcff59a6681, High
extern constinit const FeatureToggle<bool> kSpatialFilter;                         // 0442c19bf62ff4af, true
extern constinit const FeatureToggle<bool> kPatchReservoirs;                       // 9951b7419f98e676, true
extern constinit const FeatureToggle<float> kMaxRestirVisibilityRayDistance;       // 80327e04d3d54c15, 30.0
// The irradiance clipmap cache: on or off, cells per axis of every level, and
// the edge of a cell of the finest level in metres.
extern constinit const FeatureToggle<bool> kClipmapCache;                // 228bd264bc27470c, true
extern constinit const FeatureToggle<std::uint32_t> kClipmapResolution;  // 55a4a6626236e159, 32
extern constinit const FeatureToggle<float> kClipmapVoxelSize;           // be45e42d5ab52941, 0.16

}  // namespace tavik_global_illumination
