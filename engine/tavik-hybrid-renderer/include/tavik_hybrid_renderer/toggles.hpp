#pragma once
// Feature toggles of the hybrid frame renderer: which of its features a frame
// draws (temporal anti-aliasing, bloom, the ray-traced lighting features and
// global illumination) and the cache behind global illumination. The toggles
// are process-wide (see tavik_feature_toggles); any thread may read them, and
// a change takes effect at the renderer's next frame.

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_hybrid_renderer/settings_types.hpp"

namespace tavik_hybrid_renderer {

using tavik_feature_toggles::FeatureToggle;

extern constinit const FeatureToggle<bool> kTaa;                                     // b8d5031b78c1433c, true
extern constinit const FeatureToggle<bool> kBloom;                                   // 411d93ce44f482a2, true
extern constinit const FeatureToggle<bool> kRayTracedTransmission;                   // 58b2bef9e39e017a, true
extern constinit const FeatureToggle<bool> kRayTracedShadows;                        // 4947c2592a2648f5, true
extern constinit const FeatureToggle<bool> kRayTracedReflections;                    // f83c18379afdb2b1, true
extern constinit const FeatureToggle<bool> kGlobalIllumination;                      // fac26b12b3723019, true
extern constinit const FeatureToggle<GlobalIlluminationBackingCache> kBackingCache;  // fe784dae667f1ce1, clipmap

}  // namespace tavik_hybrid_renderer
