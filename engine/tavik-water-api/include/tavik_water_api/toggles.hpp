#pragma once
// The development toggles of the water component: the transmittance colour and
// the distance at which it applies. The path tracers push them as four pass
// constants through `water_transmittance()`; the water transmittance editor
// edits them in place.
//
// Thread safety: each toggle guards its value with its own lock.

#include <array>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_water_api {

// a3cc0e712e2e70eb, retail 0.8627, 0.8784, 0.8196
extern constinit const tavik_feature_toggles::FeatureToggle<std::array<float, 3>> kWaterTransmittanceColor;
// 27071895df4b89f2, retail 0.15
extern constinit const tavik_feature_toggles::FeatureToggle<float> kWaterTransmittanceAtDistance;

// The four 32-bit pass constants of the path tracers, in push order.
struct WaterTransmittance {
  std::array<float, 3> color;
  float at_distance;
};
static_assert(sizeof(WaterTransmittance) == 16, "pushed as four 32-bit constants");

// Copies the two toggles one after the other, each under its own read lock, so
// a concurrent change may pair an old value of one with a new value of the other.
WaterTransmittance water_transmittance();

}  // namespace tavik_water_api
