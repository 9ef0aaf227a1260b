/*
 * Defines this tracer's feature toggles, each with a fixed string key and a default: four
 * booleans, of which one starts on, and one float.
 */
#include "tavik_wavefront_path_tracer/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_wavefront_path_tracer {

TAVIK_FEATURE_TOGGLE(kRegisteredSwitch, "634121af31d57115", true);
TAVIK_FEATURE_TOGGLE(kNrcFlag, "219bb96bcf6e1fd2", false);
TAVIK_FEATURE_TOGGLE(kNrcScalar, "811b0f81eb3bb2ba", 0.1f);
TAVIK_FEATURE_TOGGLE(kNrcEnabled, "d70d22b776f78269", false);
TAVIK_FEATURE_TOGGLE(kStandaloneCacheFlag, "6f25065c4542b194", false);

}  // namespace tavik_wavefront_path_tracer
