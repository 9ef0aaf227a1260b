/*
 * Defines the six toggles that the header declares, each with its identifier and retail value, in
 * the same namespaces as the declarations; the type comes from the header, so value and
 * declaration must agree.
 */
#include "tavik_volumetric_renderer/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_volumetric_renderer {

TAVIK_FEATURE_TOGGLE(kResolution, "aa24ae7a4c489b50", ResolutionScale::FullRes);

namespace volume_caches {

TAVIK_FEATURE_TOGGLE(kCacheScale, "8e410f31b304e58d", 0.5f);
TAVIK_FEATURE_TOGGLE(kCacheCount, "c7e636d6f0674243", 1u);
TAVIK_FEATURE_TOGGLE(kCacheEnabled, "ede3666000825a6e", true);
TAVIK_FEATURE_TOGGLE(kCacheFreeze, "40cbc6a51e9a06a8", false);
TAVIK_FEATURE_TOGGLE(kCacheDebugView, "3f81e35d2505d98b", false);

}  // namespace volume_caches

}  // namespace tavik_volumetric_renderer
