#include "tavik_radiance_cache_standalone/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_radiance_cache_standalone {

TAVIK_FEATURE_TOGGLE(kResolutionScale, "85191cfad395ef41", 0.05f);
TAVIK_FEATURE_TOGGLE(kBounces, "a400d87a9da6b4eb", 4u);

}  // namespace tavik_radiance_cache_standalone
