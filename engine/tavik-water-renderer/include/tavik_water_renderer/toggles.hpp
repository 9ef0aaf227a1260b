#pragma once
// The water renderer's development toggles. The frame reads each one under its
// own lock when it needs it, so another thread may change one between two
// reads of the same frame.

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_water_renderer {

// 27c9b41e2df4f662, true: trace reflections with inline ray queries instead of
// the ray-tracing pipeline. A device without the chosen way gets the other one written here.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kTraceWithRayQuery;
// 4b07f1ed955414ac, true: the "-max-quality" kernels, which also keep each reflection's hit distance.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kMaxQuality;
// 57be71119457c809, true: trace at half resolution in each direction (the shift is its value).
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kHalfResolutionTracing;
// 7af6036bb57e0a90, true: the tracing kernel traces the scene; off, water reflects the sky alone.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kTraceScene;

}  // namespace tavik_water_renderer
