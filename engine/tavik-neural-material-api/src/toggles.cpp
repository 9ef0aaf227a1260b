#include "tavik_neural_material_api/toggles.hpp"

namespace tavik_neural_material_api {

TAVIK_FEATURE_TOGGLE(kNeubtf, "05c18306065e79eb", true);

}  // namespace tavik_neural_material_api
