/*
 * Defines two light sampling toggles, each with its own id string and false as last argument.
 */
#include "tavik_light_sampling/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_light_sampling {

TAVIK_FEATURE_TOGGLE(kLightSamplingExperimentA, "29bbabac28a86db1", false);
TAVIK_FEATURE_TOGGLE(kLightSamplingExperimentB, "71cc393707a7ef76", false);

}  // namespace tavik_light_sampling
