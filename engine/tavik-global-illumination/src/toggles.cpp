#include "tavik_global_illumination/toggles.hpp"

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
TAVIK_FEATURE_TOGGLE(kClipmapCache, "228bd264bc27470c", true);
TAVIK_FEATURE_TOGGLE(kClipmapResolution, "55a4a6626236e159", 32u);
TAVIK_FEATURE_TOGGLE(kClipmapVoxelSize, "be45e42d5ab52941", 0.16f);

}  // namespace tavik_global_illumination
