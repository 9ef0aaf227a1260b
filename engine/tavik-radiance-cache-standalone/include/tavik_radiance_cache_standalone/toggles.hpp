#pragma once
// Toggles of the standalone radiance cache. The scale is read when the
// hybrid renderer makes the cache; the bounce count every frame. Thread
// safety: that of every toggle.

#include <cstdint>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_radiance_cache_standalone {

// The cache's trace extent as a fraction of the render extent, per axis.
extern constinit const tavik_feature_toggles::FeatureToggle<float> kResolutionScale;  // 85191cfad395ef41, 0.05
// Bounces of the cache's paths.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kBounces;  // a400d87a9da6b4eb, 4

}  // namespace tavik_radiance_cache_standalone
