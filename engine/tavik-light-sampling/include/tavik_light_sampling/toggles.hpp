#pragma once
// The development toggles of light sampling: the cluster size of the cluster
// CDF hierarchy build (emissive entries per cluster), and two switches that
// are registered but read by nothing.
//
// Thread safety: each toggle guards its value with its own lock.

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_light_sampling {

// 29bbabac28a86db1, retail false; registered only, nothing reads it
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kLightSamplingExperimentA;
// 71cc393707a7ef76, retail false; registered only, nothing reads it
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kLightSamplingExperimentB;
// 5739b20f02888700, retail 1000000
extern constinit const tavik_feature_toggles::FeatureToggle<tavik_feature_toggles::Usize> kClusterSize;

}  // namespace tavik_light_sampling
