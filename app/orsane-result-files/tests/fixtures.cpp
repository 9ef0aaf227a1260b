#include "fixtures.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace fixtures {

// The owners of these toggles (the NRC renderer, the upscaling benchmark) are
// not part of this library; the tests declare them with their identifiers.
TAVIK_FEATURE_TOGGLE(kNrcVisible, "71fccdfa0511377e", true);
TAVIK_FEATURE_TOGGLE(kUpscalingVisible, "f287fa5e10ab8bb3", true);
TAVIK_FEATURE_TOGGLE(kUpscalingVisibleFallback, "69321cc25d89d458", false);

}  // namespace fixtures
