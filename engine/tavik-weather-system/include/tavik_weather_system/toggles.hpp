#pragma once
// The feature toggles of the weather system: the names of the two cloud
// layers it would draw. They are listed, loaded from "dev.yaml" and editable
// like every other toggle, but no part of the program reads them, so changing
// them changes no frame. The toggles are process-wide; any thread may read them.

#include <optional>
#include <string>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_weather_system {

using tavik_feature_toggles::FeatureToggle;

extern constinit const FeatureToggle<std::optional<std::string>> kHighAltitudeClouds;  // 5e77befe3ef111b5
extern constinit const FeatureToggle<std::optional<std::string>> kCloudscape;          // f7c05ec12e8fb253

}  // namespace tavik_weather_system
