/*
 * Defines the reflection toggles and their defaults; the GPU tests' TearDown restores four of them
 * from literals, so a default changed here must change there too.
 */
#include "tavik_ray_traced_reflections/toggles.hpp"

#include <limits>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_ray_traced_reflections {

TAVIK_FEATURE_TOGGLE(kHitShadingFlag, "5b99301aaa5b876d", false);
TAVIK_FEATURE_TOGGLE(kSpecularOcclusion, "6ad85e9fc1a1493e", true);
TAVIK_FEATURE_TOGGLE(kDenoiseReflections, "b97f116071802af1", true);
TAVIK_FEATURE_TOGGLE(kTraceWithRayQuery, "799665176f92fe69", false);
// When true, the reflections output becomes a 32-bit float running mean with the frame count in
// its fourth channel.
TAVIK_FEATURE_TOGGLE(kAccumulate, "d03d1ff4124a91fd", false);
TAVIK_FEATURE_TOGGLE(kForceMirrorReflections, "728fa2e5152f2666", false);
TAVIK_FEATURE_TOGGLE(kDirectionGenerationLimit, "5fca3d2f0a23ac4a", std::numeric_limits<float>::max());
TAVIK_FEATURE_TOGGLE(kTraceResolution, "0f4c81ff2b3587a4", ResolutionScale::HalfRes);
TAVIK_FEATURE_TOGGLE(kForceOpaqueRays, "99050bed2e908a30", false);
TAVIK_FEATURE_TOGGLE(kQualityTuning, "cb921766f3e8b12b", 0.4f);
TAVIK_FEATURE_TOGGLE(kMaxAnyHitInvocations, "ed50c1b51472c3a8", std::numeric_limits<std::uint32_t>::max());
TAVIK_FEATURE_TOGGLE(kCheckerboardSpecularOcclusion, "c8d2a0de6fac06d9", false);
// The share of sun kept where it is blocked, stored in 8 bits: 0.15 * 255 = 38.25, kept as 38.
TAVIK_FEATURE_TOGGLE(kSpecularOcclusionValue, "da053e6819962c98", 0.15f);
TAVIK_FEATURE_TOGGLE(kQualityTuningCount, "192e6decb5bd1fae", 8u);
TAVIK_FEATURE_TOGGLE(kIrradianceCacheAllocations, "93f44693a036b00c", false);

}  // namespace tavik_ray_traced_reflections
