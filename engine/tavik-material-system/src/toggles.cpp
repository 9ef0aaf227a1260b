/*
 * Defines two feature toggles, a float that starts at zero and an empty string list.
 */
#include "tavik_material_system/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_material_system {

TAVIK_FEATURE_TOGGLE(kGlobalMipBias, "ac02892e17b18346", 0.0f);
TAVIK_FEATURE_TOGGLE(kNeuralMaterialNames, "63fe1a59f72fe6ad", std::vector<std::string>{});

}  // namespace tavik_material_system
