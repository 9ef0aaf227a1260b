#include "tavik_radiance_cache/toggles.hpp"

namespace tavik_radiance_cache {

TAVIK_FEATURE_TOGGLE(kUnusedWeight, "62fce3e3d37ae412", 0.0f);

}  // namespace tavik_radiance_cache
