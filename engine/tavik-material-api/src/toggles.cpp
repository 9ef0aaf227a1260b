#include "tavik_material_api/toggles.hpp"

namespace tavik_material_api {

TAVIK_FEATURE_TOGGLE(kRoughnessOverride, "984828f4784dc1fd", std::nullopt);

}  // namespace tavik_material_api
