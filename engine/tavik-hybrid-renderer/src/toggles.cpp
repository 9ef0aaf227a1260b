#include "tavik_hybrid_renderer/toggles.hpp"

namespace tavik_hybrid_renderer {

TAVIK_FEATURE_TOGGLE(kTaa, "b8d5031b78c1433c", true);
TAVIK_FEATURE_TOGGLE(kBloom, "411d93ce44f482a2", true);
TAVIK_FEATURE_TOGGLE(kRayTracedTransmission, "58b2bef9e39e017a", true);
TAVIK_FEATURE_TOGGLE(kRayTracedShadows, "4947c2592a2648f5", true);
TAVIK_FEATURE_TOGGLE(kRayTracedReflections, "f83c18379afdb2b1", true);
TAVIK_FEATURE_TOGGLE(kGlobalIllumination, "fac26b12b3723019", true);
TAVIK_FEATURE_TOGGLE(kBackingCache, "fe784dae667f1ce1", GlobalIlluminationBackingCache::Clipmap);

}  // namespace tavik_hybrid_renderer
