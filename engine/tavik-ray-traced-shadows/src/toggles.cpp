/*
 * Defines the toggles the header declares, pairing each with its identifier string and default;
 * the header's trailing comments repeat both, so change them together.
 */
#include "tavik_ray_traced_shadows/toggles.hpp"

#include <limits>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_ray_traced_shadows {

TAVIK_FEATURE_TOGGLE(kTraceWithRayQuery, "f8bf0b33c4f37325", true);
TAVIK_FEATURE_TOGGLE(kHalfResolution, "d7d8926cb1c1679e", false);
TAVIK_FEATURE_TOGGLE(kHardShadows, "c8cc279368946a79", false);
TAVIK_FEATURE_TOGGLE(kDenoise, "d051b015d938ff33", true);
TAVIK_FEATURE_TOGGLE(kForceOpaqueRays, "07d09cc780a0038c", false);
// The largest 32-bit value leaves any-hit calls effectively uncapped by default.
TAVIK_FEATURE_TOGGLE(kMaxAnyHitInvocations, "ae4e0487f23ca129", std::numeric_limits<std::uint32_t>::max());
TAVIK_FEATURE_TOGGLE(kTraceTuningA, "4a2da3fe43778997", 0.0f);
TAVIK_FEATURE_TOGGLE(kTraceTuningB, "17d6f151435c4334", 0.0f);

}  // namespace tavik_ray_traced_shadows
