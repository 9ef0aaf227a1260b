/*
 * Defines the two transmittance toggles and turns their current values into the pass constants of
 * the path tracers.
 */
#include "tavik_water_api/toggles.hpp"

#include <bit>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_water_api {

TAVIK_FEATURE_TOGGLE(kWaterTransmittanceColor, "a3cc0e712e2e70eb", 0.8627f, 0.8784f, 0.8196f);
TAVIK_FEATURE_TOGGLE(kWaterTransmittanceAtDistance, "27071895df4b89f2", 0.15f);

WaterTransmittance water_transmittance() {
  return {kWaterTransmittanceColor.get(), kWaterTransmittanceAtDistance.get()};
}

WaterTransmittance WaterTransmittance::current() { return water_transmittance(); }

std::vector<ShaderArgument> WaterTransmittance::append_shader_arguments(std::vector<ShaderArgument> arguments) const {
  // The order must match the one in which the shader reads its constants. Each float keeps its
  // bits, so 1.0f becomes the bytes of 0x3f800000 in the machine's own byte order.
  for (const float constant : {color[0], color[1], color[2], at_distance}) {
    arguments.push_back(std::bit_cast<ShaderArgument>(constant));
  }
  return arguments;
}

}  // namespace tavik_water_api
