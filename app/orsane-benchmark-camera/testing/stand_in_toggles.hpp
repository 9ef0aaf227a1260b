#pragma once
// For tests: the toggles photo mode and the sequencing reach by identifier
// whose components (animation, temporal accumulation, sky, exposure, depth of
// field, mesh picker) the test programs do not link, declared with those
// components' types and retail values. Include from exactly one test source.

#include <string>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace orsane_benchmark_camera::testing {

using tavik_feature_toggles::FeatureToggle;

extern constinit const FeatureToggle<float> kTimelineSpeed;           // b88f11ef5e1703b4
extern constinit const FeatureToggle<bool> kPauseAnimations;          // 43e57067fd006f6a
extern constinit const FeatureToggle<bool> kAlwaysResetAccumulation;  // 3a15a88d622919d8
extern constinit const FeatureToggle<float> kSkyValue;                // fa9f3a30c94e3d08
extern constinit const FeatureToggle<std::string> kExposureMode;      // 3c9f3017083115ef
extern constinit const FeatureToggle<bool> kDepthOfField;             // 5dd9190956a3675f
extern constinit const FeatureToggle<bool> kMeshPicker;               // 34f408a8d37acd47

TAVIK_FEATURE_TOGGLE(kTimelineSpeed, "b88f11ef5e1703b4", 1.0F);
TAVIK_FEATURE_TOGGLE(kPauseAnimations, "43e57067fd006f6a", false);
TAVIK_FEATURE_TOGGLE(kAlwaysResetAccumulation, "3a15a88d622919d8", true);
TAVIK_FEATURE_TOGGLE(kSkyValue, "fa9f3a30c94e3d08", 10.0F);
TAVIK_FEATURE_TOGGLE(kExposureMode, "3c9f3017083115ef", "AutoExposure");
TAVIK_FEATURE_TOGGLE(kDepthOfField, "5dd9190956a3675f", false);
TAVIK_FEATURE_TOGGLE(kMeshPicker, "34f408a8d37acd47", true);

}  // namespace orsane_benchmark_camera::testing
