#pragma once
// For tests that change the wave settings: sets all six toggles at once.

#include "tavik_procedural_textures/water_normals.hpp"

namespace tavik_procedural_textures::testing {

inline void set_water_wave_settings(const WaterWaveConstants& settings) {
  kWaterWaveComplexity.set(settings.complexity);
  kWaterWaveHeight.set(settings.height);
  kWaterWaveRoughness.set(settings.roughness);
  kWaterWaveSpeed.set(settings.speed);
  kWaterWaveFrequency.set(settings.frequency);
  kWaterDetailWeight.set(settings.detail_weight);
}

}  // namespace tavik_procedural_textures::testing
