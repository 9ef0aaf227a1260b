#include "orsane_benchmark_settings/renderer_toggles.hpp"

#include <limits>

namespace orsane_benchmark_settings::renderer_toggles {

TAVIK_FEATURE_TOGGLE(kShadowHardShadows, "c8cc279368946a79", false);
TAVIK_FEATURE_TOGGLE(kShadowHalfResolution, "d7d8926cb1c1679e", false);
TAVIK_FEATURE_TOGGLE(kShadowTraceWithRayQuery, "f8bf0b33c4f37325", true);
TAVIK_FEATURE_TOGGLE(kShadowForceOpaqueRays, "07d09cc780a0038c", false);
TAVIK_FEATURE_TOGGLE(kShadowDenoise, "d051b015d938ff33", true);
TAVIK_FEATURE_TOGGLE(kShadowMaxAnyHitInvocations, "ae4e0487f23ca129", std::numeric_limits<std::uint32_t>::max());
TAVIK_FEATURE_TOGGLE(kTransmissionTraceWithRayQuery, "3ac1655a3279593c", true);
TAVIK_FEATURE_TOGGLE(kSeparateWaterTargets, "ca46682e701a5353", false);
TAVIK_FEATURE_TOGGLE(kWavefrontPathTracer, "d70d22b776f78269", false);
TAVIK_FEATURE_TOGGLE(kWavefrontPathTracerValue, "811b0f81eb3bb2ba", 0.1f);
TAVIK_FEATURE_TOGGLE(kProceduralMeshes, "2f05fa4997c6e87c", false);
TAVIK_FEATURE_TOGGLE(kTemporalHistoryReset, "a6599c37b2f77865", false);

}  // namespace orsane_benchmark_settings::renderer_toggles
