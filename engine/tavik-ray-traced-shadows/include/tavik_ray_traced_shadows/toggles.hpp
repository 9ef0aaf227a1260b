#pragma once
// Feature toggles of ray-traced shadows, read once per frame by the shadow
// pass. The toggles are process-wide (see tavik_feature_toggles); any thread
// may read them, and a change takes effect at the reader's next copy.

#include <cstdint>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_ray_traced_shadows {

using tavik_feature_toggles::FeatureToggle;

// Trace with inline ray queries from a compute kernel instead of a ray-tracing
// pipeline; the device's capabilities may override it.
extern constinit const FeatureToggle<bool> kTraceWithRayQuery;  // f8bf0b33c4f37325, true
extern constinit const FeatureToggle<bool> kHalfResolution;     // d7d8926cb1c1679e, false
// Resolve the hit mask directly instead of denoising it.
extern constinit const FeatureToggle<bool> kHardShadows;                    // c8cc279368946a79, false
extern constinit const FeatureToggle<bool> kDenoise;                        // d051b015d938ff33, true
extern constinit const FeatureToggle<bool> kForceOpaqueRays;                // 07d09cc780a0038c, false
extern constinit const FeatureToggle<std::uint32_t> kMaxAnyHitInvocations;  // ae4e0487f23ca129, 4294967295
// Two tuning values handed to the trace kernel unchanged.
extern constinit const FeatureToggle<float> kTraceTuningA;  // 4a2da3fe43778997, 0.0
extern constinit const FeatureToggle<float> kTraceTuningB;  // 17d6f151435c4334, 0.0

}  // namespace tavik_ray_traced_shadows
