#pragma once
// The development toggles of the depth-of-field chain: whether the near mask
// is blurred, and four tuning values copied in order (x, y, z, w) into the
// depth-of-field constants after the lens-derived terms.
//
// Thread safety: each toggle guards its value with its own lock.

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_depth_of_field {

// 442d3f371057de46, retail true
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kBlurNearMask;
// 6f0ca9a7595f4dbb, retail 31.0
extern constinit const tavik_feature_toggles::FeatureToggle<float> kDofTuningX;
// 69fa61b1a884a3d9, retail 0.0
extern constinit const tavik_feature_toggles::FeatureToggle<float> kDofTuningY;
// c00dd0fa87cccc41, retail 1.0
extern constinit const tavik_feature_toggles::FeatureToggle<float> kDofTuningZ;
// 62e0482e33c8a208, retail 7.0
extern constinit const tavik_feature_toggles::FeatureToggle<float> kDofTuningW;
// 5dd9190956a3675f, retail false; registered only, nothing reads it
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kDofExperimental;

}  // namespace tavik_depth_of_field
