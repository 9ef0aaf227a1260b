/*
 * Defines the tunable values of the global illumination code, giving each one a name, a fixed key
 * string and the default it starts with. Nothing is computed here: other code reads and changes
 * the values through these objects with get() and set(). The first group steers the lighting and
 * its clipmap cache, the second, in the editor namespace, the debugging aids. No two entries share
 * a key.
 */
#include "tavik_global_illumination/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_global_illumination {

TAVIK_FEATURE_TOGGLE(kTraceWithRayQuery, "ea9e88511edb1e6d", false);
TAVIK_FEATURE_TOGGLE(kIndirectLightMultiplier, "16af871191992b28", 1.0f);
TAVIK_FEATURE_TOGGLE(kClipmapDeterminismCheck, "0be836c98b02f8d2", false);
TAVIK_FEATURE_TOGGLE(kTraceValidation, "228fe38242aed4b4", true);
TAVIK_FEATURE_TOGGLE(kTraceResolution, "ccbf4a619e15e530", ResolutionScale::HalfRes);
TAVIK_FEATURE_TOGGLE(kQuality, "6e19bfcff59a6681", GlobalIlluminationQualitySettings::High);
TAVIK_FEATURE_TOGGLE(kSpatialFilter, "0442c19bf62ff4af", true);
TAVIK_FEATURE_TOGGLE(kPatchReservoirs, "9951b7419f98e676", true);
TAVIK_FEATURE_TOGGLE(kMaxRestirVisibilityRayDistance, "80327e04d3d54c15", 30.0f);
// A cache update can write to this toggle: when the device supports only the other tracing form,
// the value is changed to match, so it may differ from what was last set.
TAVIK_FEATURE_TOGGLE(kClipmapTraceWithRayQuery, "228bd264bc27470c", true);
// Cells per axis, so memory grows with the cube: 32 gives a clipmap buffer of 1835008 bytes, 33
// already 2012472.
TAVIK_FEATURE_TOGGLE(kClipmapResolution, "55a4a6626236e159", 32u);
TAVIK_FEATURE_TOGGLE(kClipmapVoxelSize, "be45e42d5ab52941", 0.16f);
TAVIK_FEATURE_TOGGLE(kClipmapValidationCount, "d2efa7717ebb62d0", 4u);
TAVIK_FEATURE_TOGGLE(kClipmapSampleCount, "ce843886d35d661b", 4u);
TAVIK_FEATURE_TOGGLE(kClipmapTraceQuality, "bedb92476e3201fb", GlobalIlluminationQualitySettings::High);
TAVIK_FEATURE_TOGGLE(kClipmapValidation, "da3bf9aaaa435c34", true);
TAVIK_FEATURE_TOGGLE(kClipmapSkipShadowMask, "f8441eb16de62fa6", true);
TAVIK_FEATURE_TOGGLE(kClipmapUpdateFlag, "8057df470f247a88", false);
TAVIK_FEATURE_TOGGLE(kClipmapUnreadA, "7ae63c6eebed8350", true);
TAVIK_FEATURE_TOGGLE(kClipmapUnreadB, "7b53776affc94cc9", false);

}  // namespace tavik_global_illumination

namespace tavik_global_illumination::editor {

TAVIK_FEATURE_TOGGLE(kGiDebug, "3246bec2f2884c95", false);
TAVIK_FEATURE_TOGGLE(kFreezeSampleSeed, "269c334791f808d8", false);
// Empty by default, which a reader has to tell apart from a stored 0.
TAVIK_FEATURE_TOGGLE(kAccumulation, "354a090ab8717157", std::optional<std::uint32_t>());
TAVIK_FEATURE_TOGGLE(kRestirDebugType, "c47593eac21db2d1", RestirDebugType::CandidateInfo);
TAVIK_FEATURE_TOGGLE(kRestirDebugMode, "011eda7b736bd1b4", RestirDebugMode::OriginalOutput);
TAVIK_FEATURE_TOGGLE(kDebugBrightness, "99771a88fd9f1641", 1.0f);
TAVIK_FEATURE_TOGGLE(kGroundTruthBounces, "65067bdc1855ef8e", 6u);
TAVIK_FEATURE_TOGGLE(kSampleMeshLights, "f358283620276ae8", false);
TAVIK_FEATURE_TOGGLE(kSampleMeshLightsViaCdf, "403b298e3aafe9c4", false);
TAVIK_FEATURE_TOGGLE(kAnalyticalSolidAngle, "1a047f0ef639dd55", false);
TAVIK_FEATURE_TOGGLE(kDebugSettingsChanged, "3c00aba029d2b903", false);

}  // namespace tavik_global_illumination::editor
