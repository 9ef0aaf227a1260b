#pragma once
// The development toggles declared beside the texture-format types. Their
// readers live in the back ends; here they are only declared and registered.

#include <cstdint>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_render_backend_api_types {

extern constinit const tavik_feature_toggles::FeatureToggle<bool>
    kTextureFormatSwitch;  // d7beee992e68aa18, retail true
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t>
    kTextureFormatParameter;  // 87be8b5c88468281, retail 16

}  // namespace tavik_render_backend_api_types
