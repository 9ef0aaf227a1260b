#pragma once
// The development toggles of the radiance cache that exist without the cache
// itself. The settings toggles (hash grid, path count, propagation) are
// declared with the cache that reads them, so that every declared toggle
// changes what the program does.
//
// Thread safety: each toggle guards its value with its own lock.

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_radiance_cache {

// 62fce3e3d37ae412, retail 0.0; registered only, nothing reads it
extern constinit const tavik_feature_toggles::FeatureToggle<float> kUnusedWeight;

}  // namespace tavik_radiance_cache
