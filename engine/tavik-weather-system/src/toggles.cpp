#include "tavik_weather_system/toggles.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_weather_system {

TAVIK_FEATURE_TOGGLE(kHighAltitudeClouds, "5e77befe3ef111b5", std::string("high-altitude-clouds"));
TAVIK_FEATURE_TOGGLE(kCloudscape, "f7c05ec12e8fb253", std::string("cloudscape"));

}  // namespace tavik_weather_system
