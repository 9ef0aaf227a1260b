#pragma once
// Feature toggles of the irradiance-probe volume: the probe grid, its update
// and its debug view, and whether the frame renderer makes a volume at all.
// The toggles are process-wide (see tavik_feature_toggles); any thread may
// read them, and a change takes effect at the reader's next copy.

#include <array>
#include <cstdint>
#include <string_view>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/enum_form.hpp"

namespace tavik_irradiance_probes {

// What the debug spheres show; 32 bits, as it travels in the debug constants.
enum class ProbeDebugMode : std::uint32_t { Irradiance = 0, Visibility = 1, State = 2 };

}  // namespace tavik_irradiance_probes

template <>
struct tavik_feature_toggles::ToggleValue<tavik_irradiance_probes::ProbeDebugMode>
    : tavik_feature_toggles::EnumForm<tavik_irradiance_probes::ProbeDebugMode> {
  using Mode = tavik_irradiance_probes::ProbeDebugMode;
  static constexpr std::string_view kTypeName = "tavik_irradiance_probes::ProbeDebugMode";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<Mode>, 3> kVariants{{
      {Mode::Irradiance, "Irradiance"},
      {Mode::Visibility, "Visibility"},
      {Mode::State, "State"},
  }};
};

namespace tavik_irradiance_probes {

using tavik_feature_toggles::FeatureToggle;

// Probes per axis, X then Y then Z, and the distance between neighbours in metres.
extern constinit const FeatureToggle<std::array<std::uint32_t, 3>> kProbeCounts;  // 4ef727f62c7c4a6c, [24, 8, 24]
extern constinit const FeatureToggle<float> kProbeSpacing;                        // ba701d4a6eb260b2, 6.0
extern constinit const FeatureToggle<std::uint32_t> kRaysPerProbe;                // d19f5eaf5b4d1e60, 64
extern constinit const FeatureToggle<float> kHysteresis;                          // 561ffd3ded3f0a1d, 0.97
extern constinit const FeatureToggle<float> kIrradianceGamma;                     // d1b246b8f7117a59, 5.0
extern constinit const FeatureToggle<bool> kDebugVisualizeProbes;                 // a3ea24bad27f4131, false
extern constinit const FeatureToggle<ProbeDebugMode> kDebugMode;                  // cc319accbc3b1746, Irradiance
// Read once when the frame renderer is made: whether it has a probe volume.
extern constinit const FeatureToggle<bool> kProbeVolume;  // 9c95119aa46bebf6, false

}  // namespace tavik_irradiance_probes
