/*
 * Defines the toggles that the header only declares, tying each one to its identifier and to a
 * value of true.
 */
#include "tavik_water_renderer/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_water_renderer {

TAVIK_FEATURE_TOGGLE(kTraceWithRayQuery, "27c9b41e2df4f662", true);
TAVIK_FEATURE_TOGGLE(kMaxQuality, "4b07f1ed955414ac", true);
TAVIK_FEATURE_TOGGLE(kHalfResolutionTracing, "57be71119457c809", true);
TAVIK_FEATURE_TOGGLE(kTraceScene, "7af6036bb57e0a90", true);

}  // namespace tavik_water_renderer
