#pragma once
// Feature toggles of diffuse global illumination and the quality level type
// they use. The toggles are process-wide (see tavik_feature_toggles); any
// thread may read them, and a change takes effect at the reader's next copy.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/enum_form.hpp"
#include "tavik_global_illumination/editor.hpp"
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
// Kept for the settings panels; no pass reads them, since a reservoir keeps no
// rays to re-trace for visibility and none is emptied to patch.
extern constinit const FeatureToggle<bool> kPatchReservoirs;                  // 9951b7419f98e676, true
extern constinit const FeatureToggle<float> kMaxRestirVisibilityRayDistance;  // 80327e04d3d54c15, 30.0
// The irradiance clipmap cache: its two trace passes use inline ray queries
// (else ray-tracing pipelines), cells per axis of every level, and the edge
// of a cell of the finest level in metres.
extern constinit const FeatureToggle<bool> kClipmapTraceWithRayQuery;    // 228bd264bc27470c, true
extern constinit const FeatureToggle<std::uint32_t> kClipmapResolution;  // 55a4a6626236e159, 32
extern constinit const FeatureToggle<float> kClipmapVoxelSize;           // be45e42d5ab52941, 0.16
// Tuning of the clipmap update: the ReSTIR validation count (0 skips the
// validation pass, at most 16 is passed on), the sample count (1 to 16), the
// quality of its two trace kernels, the validation pass, skipping the shadow
// mask, and a flag passed beside 65535. The last two are kept for editing only.
extern constinit const FeatureToggle<std::uint32_t> kClipmapValidationCount;                   // d2efa7717ebb62d0, 4
extern constinit const FeatureToggle<std::uint32_t> kClipmapSampleCount;                       // ce843886d35d661b, 4
extern constinit const FeatureToggle<GlobalIlluminationQualitySettings> kClipmapTraceQuality;  // bedb92476e3201fb, High
extern constinit const FeatureToggle<bool> kClipmapValidation;                                 // da3bf9aaaa435c34, true
extern constinit const FeatureToggle<bool> kClipmapSkipShadowMask;                             // f8441eb16de62fa6, true
extern constinit const FeatureToggle<bool> kClipmapUpdateFlag;  // 8057df470f247a88, false
extern constinit const FeatureToggle<bool> kClipmapUnreadA;     // 7ae63c6eebed8350, true
extern constinit const FeatureToggle<bool> kClipmapUnreadB;     // 7b53776affc94cc9, false

}  // namespace tavik_global_illumination

namespace tavik_global_illumination::editor {

using tavik_feature_toggles::FeatureToggle;

// The GI debug pass and what it shows; the ReSTIR debug panel's accumulation
// count (absent: no accumulation) and frozen sample seed.
extern constinit const FeatureToggle<bool> kGiDebug;                               // 3246bec2f2884c95, false
extern constinit const FeatureToggle<bool> kFreezeSampleSeed;                      // 269c334791f808d8, false
extern constinit const FeatureToggle<std::optional<std::uint32_t>> kAccumulation;  // 354a090ab8717157, null
extern constinit const FeatureToggle<RestirDebugType> kRestirDebugType;            // c47593eac21db2d1, CandidateInfo
extern constinit const FeatureToggle<RestirDebugMode> kRestirDebugMode;            // 011eda7b736bd1b4, OriginalOutput
extern constinit const FeatureToggle<float> kDebugBrightness;                      // 99771a88fd9f1641, 1.0
// Edited in the GI debug panel only.
extern constinit const FeatureToggle<std::uint32_t> kGroundTruthBounces;  // 65067bdc1855ef8e, 6
extern constinit const FeatureToggle<bool> kSampleMeshLights;             // f358283620276ae8, false
extern constinit const FeatureToggle<bool> kSampleMeshLightsViaCdf;       // 403b298e3aafe9c4, false
extern constinit const FeatureToggle<bool> kAnalyticalSolidAngle;         // 1a047f0ef639dd55, false
// Set by the GI debug panel in a frame where one of its settings changed;
// the frame renderer then restarts temporal accumulation.
extern constinit const FeatureToggle<bool> kDebugSettingsChanged;  // 3c00aba029d2b903, false

}  // namespace tavik_global_illumination::editor
