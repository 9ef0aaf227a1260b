#include "tavik_water_api/toggles.hpp"

namespace tavik_water_api {

TAVIK_FEATURE_TOGGLE(kWaterTransmittanceColor, "a3cc0e712e2e70eb", 0.8627f, 0.8784f, 0.8196f);
TAVIK_FEATURE_TOGGLE(kWaterTransmittanceAtDistance, "27071895df4b89f2", 0.15f);

WaterTransmittance water_transmittance() {
  return {kWaterTransmittanceColor.get(), kWaterTransmittanceAtDistance.get()};
}

}  // namespace tavik_water_api
