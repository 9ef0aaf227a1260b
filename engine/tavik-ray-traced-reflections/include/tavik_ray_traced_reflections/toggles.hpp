#pragma once
// Feature toggles of ray-traced reflections. The toggles are process-wide (see
// tavik_feature_toggles); any thread may read them, and a change takes effect
// at the reader's next copy.

#include <cstdint>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_gpu_shared/resolutions.hpp"

namespace tavik_ray_traced_reflections {

using tavik_feature_toggles::FeatureToggle;
using tavik_gpu_shared::resolutions::ResolutionScale;

extern constinit const FeatureToggle<bool> kHitShadingFlag;      // 5b99301aaa5b876d, false
extern constinit const FeatureToggle<bool> kSpecularOcclusion;   // 6ad85e9fc1a1493e, true
extern constinit const FeatureToggle<bool> kDenoiseReflections;  // b97f116071802af1, true
// Trace with inline ray queries from compute kernels instead of a ray-tracing pipeline.
extern constinit const FeatureToggle<bool> kTraceWithRayQuery;       // 799665176f92fe69, false
extern constinit const FeatureToggle<bool> kAccumulate;              // d03d1ff4124a91fd, false
extern constinit const FeatureToggle<bool> kForceMirrorReflections;  // 728fa2e5152f2666, false
// The largest finite float, not infinity: the value travels in shader constants.
extern constinit const FeatureToggle<float> kDirectionGenerationLimit;   // 5fca3d2f0a23ac4a, 3.4028235e38
extern constinit const FeatureToggle<ResolutionScale> kTraceResolution;  // 0f4c81ff2b3587a4, HalfRes
extern constinit const FeatureToggle<bool> kForceOpaqueRays;             // 99050bed2e908a30, false
// The quality presets of a benchmark run write these; the first and the last
// are tuning values of the trace, the limit caps any-hit shader invocations.
extern constinit const FeatureToggle<float> kQualityTuning;                 // cb921766f3e8b12b, 0.4
extern constinit const FeatureToggle<std::uint32_t> kMaxAnyHitInvocations;  // ed50c1b51472c3a8, 4294967295
extern constinit const FeatureToggle<bool> kCheckerboardSpecularOcclusion;  // c8d2a0de6fac06d9, false
// The occlusion value of the specular-occlusion trace's constants.
extern constinit const FeatureToggle<float> kSpecularOcclusionValue;      // da053e6819962c98, 0.15
extern constinit const FeatureToggle<std::uint32_t> kQualityTuningCount;  // 192e6decb5bd1fae, 8
// Reflection hits may allocate irradiance-cache cells.
extern constinit const FeatureToggle<bool> kIrradianceCacheAllocations;  // 93f44693a036b00c, false

}  // namespace tavik_ray_traced_reflections
