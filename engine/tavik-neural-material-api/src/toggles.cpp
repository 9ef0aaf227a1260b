/*
 * Defines the toggle that the header declares, with retail value true.
 */
#include "tavik_neural_material_api/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_neural_material_api {

TAVIK_FEATURE_TOGGLE(kNeubtf, "05c18306065e79eb", true);

}  // namespace tavik_neural_material_api
