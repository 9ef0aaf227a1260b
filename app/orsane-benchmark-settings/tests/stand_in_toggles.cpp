// For the tests: toggles of components this library reaches only by
// identifier, declared here as those components declare them. The tests reach
// them through the registry, as the library does.

#include <cstdint>
#include <optional>
#include <string>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/record_form.hpp"

// Stand-ins for toggles whose components this test program does not link:
// the path tracer's bounces and samples, the neural radiance cache's
// configuration and the two animation toggles, with the value forms those
// components give them.
namespace stand_in {
struct HighPreset {
  std::string execution_mode;
  friend bool operator==(const HighPreset&, const HighPreset&) = default;
};
struct NrcConfig {
  std::optional<HighPreset> high;
  friend bool operator==(const NrcConfig&, const NrcConfig&) = default;
};
}  // namespace stand_in

template <>
struct tavik_feature_toggles::ToggleValue<stand_in::HighPreset>
    : tavik_feature_toggles::RecordForm<stand_in::HighPreset> {
  static constexpr std::string_view kTypeName = "stand_in::HighPreset";
  static constexpr auto kFields =
      std::make_tuple(tavik_feature_toggles::field("execution-mode", &stand_in::HighPreset::execution_mode));
};
template <>
struct tavik_feature_toggles::ToggleValue<stand_in::NrcConfig>
    : tavik_feature_toggles::RecordForm<stand_in::NrcConfig> {
  static constexpr std::string_view kTypeName = "stand_in::NrcConfig";
  static constexpr auto kFields = std::make_tuple(tavik_feature_toggles::field("high", &stand_in::NrcConfig::high));
};

namespace stand_in {
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kBounces;
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kSamples;
extern constinit const tavik_feature_toggles::FeatureToggle<NrcConfig> kNrcConfig;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kPauseAnimations;
extern constinit const tavik_feature_toggles::FeatureToggle<float> kTimelineSpeed;
TAVIK_FEATURE_TOGGLE(kBounces, "ff2db1ef96cbf27b", 3u);
TAVIK_FEATURE_TOGGLE(kSamples, "4f111ce5513d51ee", 1u);
TAVIK_FEATURE_TOGGLE(kNrcConfig, "8a4480590b9d7155", NrcConfig{HighPreset{"scalar"}});
TAVIK_FEATURE_TOGGLE(kPauseAnimations, "43e57067fd006f6a", false);
TAVIK_FEATURE_TOGGLE(kTimelineSpeed, "b88f11ef5e1703b4", 1.0f);
}  // namespace stand_in
