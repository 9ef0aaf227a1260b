#pragma once
// The development toggles of the bounding-volume-hierarchy library. The one
// toggle is registered and listed like any other, so "dev.yaml" may name it,
// but no code reads it.

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_bvh {

extern constinit const tavik_feature_toggles::FeatureToggle<bool> kBvhExperimental;  // dbe2d0bb3cb9ec18, retail false

}  // namespace tavik_bvh
