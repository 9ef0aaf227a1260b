/*
 * Defines the toggles behind the probe grid, its update and its debug view, together with their
 * default values.
 */
#include "tavik_irradiance_probes/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_irradiance_probes {

// These counts make 4608 probes; at the default spacing of 6 the grid spans 138 x 42 x 138 units.
TAVIK_FEATURE_TOGGLE(kProbeCounts, "4ef727f62c7c4a6c", std::array<std::uint32_t, 3>{24, 8, 24});
TAVIK_FEATURE_TOGGLE(kProbeSpacing, "ba701d4a6eb260b2", 6.0f);
TAVIK_FEATURE_TOGGLE(kRaysPerProbe, "d19f5eaf5b4d1e60", 64u);
TAVIK_FEATURE_TOGGLE(kHysteresis, "561ffd3ded3f0a1d", 0.97f);
TAVIK_FEATURE_TOGGLE(kIrradianceGamma, "d1b246b8f7117a59", 5.0f);
TAVIK_FEATURE_TOGGLE(kDebugVisualizeProbes, "a3ea24bad27f4131", false);
TAVIK_FEATURE_TOGGLE(kDebugMode, "cc319accbc3b1746", ProbeDebugMode::Irradiance);
TAVIK_FEATURE_TOGGLE(kProbeVolume, "9c95119aa46bebf6", false);

}  // namespace tavik_irradiance_probes
