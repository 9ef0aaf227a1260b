/*
 * Pins down what the wave settings and their texture description promise to other code: the
 * default values, their layout as six 32-bit words, the YAML text, the registered toggles and the
 * shape of the normals texture. The tests read the current settings without setting them first, so
 * they hold only while nothing in the process has changed a toggle.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_procedural_textures/water_normals.hpp"

namespace tavik_procedural_textures {
namespace {

TEST(WaterWaveSettings, DefaultsFillTheConstantBlockInItsOrder) {
  EXPECT_EQ(water_wave_settings(), (WaterWaveConstants{3, 0.15f, 2.0f, 1.5f, 0.2f, 0.25f}));
  const WaterWaveConstants defaults = water_wave_settings();
  // Six words are 24 bytes. The copy below takes its length from the struct, so a field added
  // there needs a larger array here.
  std::array<std::uint32_t, 6> words{};
  std::memcpy(words.data(), &defaults, sizeof defaults);
  EXPECT_EQ(words[0], 3u);
  EXPECT_EQ(std::bit_cast<float>(words[1]), 0.15f);
  EXPECT_EQ(std::bit_cast<float>(words[5]), 0.25f);
}

TEST(WaterWaveSettings, CopyAsYamlListsTheSixValuesOneALine) {
  // Whole floats are written without a fraction: 2.0f becomes "2".
  EXPECT_EQ(water_wave_settings_yaml(water_wave_settings()),
            "water-wave-complexity: 3\nwater-detail-weight: 0.25\nwater-wave-height: 0.15\n"
            "water-wave-roughness: 2\nwater-wave-speed: 1.5\nwater-wave-frequency: 0.2\n");
}

TEST(WaterWaveSettings, EveryToggleIsRegisteredWithItsRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  // Defaults are compared as registered text, hence "2.0" here where the YAML has "2".
  const ExpectedToggle expected[] = {{"2fdcecff61f8f64b", "u32", "3"},   {"1364b64b16a4d48d", "f32", "0.25"},
                                     {"f4b1241de4ea9f79", "f32", "0.2"}, {"5d41f62569b5b12f", "f32", "0.15"},
                                     {"8e1ac66d1f0185cb", "f32", "2.0"}, {"983f6d3cff56b45f", "f32", "1.5"}};
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(WaterWaveSettings, TheTextureIsAStorageChainOfNineMips) {
  const api::TextureCreateDesc desc = water_normals_desc();
  EXPECT_EQ(desc.width, 256u);
  EXPECT_EQ(desc.height, 256u);
  // Halving 256 down to 1 takes eight steps (128, 64, 32, 16, 8, 4, 2, 1), which with the full
  // size makes nine levels.
  EXPECT_EQ(desc.mip_levels, 9u);
  EXPECT_EQ(desc.format, api::TextureFormat::R8g8Unorm);
  EXPECT_EQ(desc.usage, api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED);
  EXPECT_TRUE(desc.validate().has_value());
}

}  // namespace
}  // namespace tavik_procedural_textures
