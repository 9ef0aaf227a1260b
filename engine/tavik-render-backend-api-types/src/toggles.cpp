#include "tavik_render_backend_api_types/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_render_backend_api_types {

TAVIK_FEATURE_TOGGLE(kRayTracingEnabled, "d7beee992e68aa18", true);
TAVIK_FEATURE_TOGGLE(kMaxTlasDescriptors, "87be8b5c88468281", 16);

}  // namespace tavik_render_backend_api_types
