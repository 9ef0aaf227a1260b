#pragma once
// The water's transmittance colour and the distance it holds at, set for a
// test's scope and restored after it.
#include <array>

#include "tavik_water_api/toggles.hpp"

namespace tavik_water_api::testing {

class ScopedTransmittance {
 public:
  ScopedTransmittance(const std::array<float, 3>& color, float distance) {
    kWaterTransmittanceColor.set(color);
    kWaterTransmittanceAtDistance.set(distance);
  }
  ~ScopedTransmittance() {
    kWaterTransmittanceColor.set(color_);
    kWaterTransmittanceAtDistance.set(distance_);
  }
  ScopedTransmittance(const ScopedTransmittance&) = delete;
  ScopedTransmittance& operator=(const ScopedTransmittance&) = delete;

 private:
  std::array<float, 3> color_ = kWaterTransmittanceColor.get();
  float distance_ = kWaterTransmittanceAtDistance.get();
};

}  // namespace tavik_water_api::testing
