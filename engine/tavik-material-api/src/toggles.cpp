/*
 * Defines the roughness override toggle, which holds no value by default.
 */
#include "tavik_material_api/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_material_api {

TAVIK_FEATURE_TOGGLE(kRoughnessOverride, "984828f4784dc1fd", std::nullopt);

}  // namespace tavik_material_api
