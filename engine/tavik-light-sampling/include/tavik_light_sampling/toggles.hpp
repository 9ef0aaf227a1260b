#pragma once
// The development toggles of light sampling that exist without the sampler
// itself: two switches that are registered but read by nothing. The cluster
// size of the cluster CDF hierarchy is declared with the hierarchy build that
// reads it, so that every declared toggle changes what the program does.
//
// Thread safety: each toggle guards its value with its own lock.

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_light_sampling {

// 29bbabac28a86db1, retail false; registered only, nothing reads it
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kLightSamplingExperimentA;
// 71cc393707a7ef76, retail false; registered only, nothing reads it
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kLightSamplingExperimentB;

}  // namespace tavik_light_sampling
