#pragma once
// The development toggles of the water component: the transmittance colour and
// the distance at which it applies. The path tracers push them as four pass
// constants through `water_transmittance()`; the water transmittance editor
// edits them in place.
//
// Thread safety: each toggle guards its value with its own lock.

#include <array>
#include <cstdint>
#include <vector>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_water_api {

// a3cc0e712e2e70eb, retail 0.8627, 0.8784, 0.8196
extern constinit const tavik_feature_toggles::FeatureToggle<std::array<float, 3>> kWaterTransmittanceColor;
// 27071895df4b89f2, retail 0.15
extern constinit const tavik_feature_toggles::FeatureToggle<float> kWaterTransmittanceAtDistance;

// One constant argument of a pass: the four bytes of one 32-bit value.
using ShaderArgument = std::array<std::uint8_t, 4>;

// The four 32-bit pass constants of the path tracers, in push order.
struct WaterTransmittance {
  std::array<float, 3> color;
  float at_distance;

  // Reads both toggles; see `water_transmittance()`.
  static WaterTransmittance current();

  // Appends red, green, blue and the distance, each as the bytes of its float.
  std::vector<ShaderArgument> append_shader_arguments(std::vector<ShaderArgument> arguments) const;
};
static_assert(sizeof(WaterTransmittance) == 16, "pushed as four 32-bit constants");

// Copies the two toggles one after the other, each under its own read lock, so
// a concurrent change may pair an old value of one with a new value of the other.
WaterTransmittance water_transmittance();

}  // namespace tavik_water_api
