/*
 * Checks the two water transmittance toggles, from their registration to the shader arguments
 * built from them. The tests write the toggles through JSON, YAML, plain and values-file setters,
 * then read them back through the accessor or as argument bytes. Both toggles are global to the
 * test program, so a test that changes one has to put its retail value back. The last test reads
 * the retail values without any setup of its own.
 */
#include "tavik_water_api/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_feature_toggles/values_file.hpp"

namespace {

TEST(WaterToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"a3cc0e712e2e70eb", "std::array<f32, 3>", R"([0.8627, 0.8784, 0.8196])"},
      {"27071895df4b89f2", "f32", "0.15"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

// The editor's "Copy as YAML" names the two toggles; their identifiers derive from those names.
TEST(WaterToggles, IdentifiersDeriveFromTheEditorNames) {
  EXPECT_EQ(tavik_feature_toggles::feature_toggle_id("water-transmittance-color"), "a3cc0e712e2e70eb");
  EXPECT_EQ(tavik_feature_toggles::feature_toggle_id("water-transmittance-at-distance"), "27071895df4b89f2");
}

TEST(WaterToggles, TransmittanceColourAndTheAccessor) {
  using tavik_feature_toggles::Json;
  using tavik_water_api::kWaterTransmittanceColor;
  const std::array<float, 3> retail = {0.8627f, 0.8784f, 0.8196f};
  // Two numbers cannot fill three components. The refusal must leave the value and its retail
  // state untouched, so no component is written before the whole list is accepted.
  EXPECT_FALSE(kWaterTransmittanceColor->set_from_json(Json::parse("[1, 2]")));
  EXPECT_EQ(kWaterTransmittanceColor.get(), retail);
  EXPECT_TRUE(kWaterTransmittanceColor->is_retail());

  ASSERT_TRUE(kWaterTransmittanceColor->set_from_json(Json::parse("[1, 2, 3]")));
  EXPECT_FALSE(kWaterTransmittanceColor->is_retail());
  ASSERT_TRUE(tavik_water_api::kWaterTransmittanceAtDistance->set_from_yaml("0.5"));
  const tavik_water_api::WaterTransmittance constants = tavik_water_api::water_transmittance();
  EXPECT_EQ(constants.color, (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
  // 0.5 has an exact binary form, so the comparison needs no tolerance.
  EXPECT_EQ(constants.at_distance, 0.5f);
  kWaterTransmittanceColor.set(retail);
  tavik_water_api::kWaterTransmittanceAtDistance.set(0.15f);
}

// "dev.yaml" text changes the four pass constants the path tracers push;
// a refused entry leaves its constant as it was.
TEST(WaterTransmittance, DevYamlValuesReachTheShaderArguments) {
  // The second entry is a list where the toggle holds a single float. The text still parses as a
  // whole; that entry is refused only when the values are applied.
  auto values =
      tavik_feature_toggles::parse_feature_toggle_values("a3cc0e712e2e70eb: [0.25, 0.5, 1]\n27071895df4b89f2: [2]\n");
  ASSERT_TRUE(values.has_value()) << values.error();
  tavik_feature_toggles::apply_feature_toggle_values(std::move(*values));
  // Built before the colour is reset, so it holds the applied colour. The refusal shows up as the
  // fourth argument, still 0.15f.
  const auto arguments = tavik_water_api::WaterTransmittance::current().append_shader_arguments({});
  tavik_water_api::kWaterTransmittanceColor.set({0.8627f, 0.8784f, 0.8196f});
  // Little-endian bytes of 0.25f, 0.5f, 1.0f and the retail 0.15f.
  const std::vector<tavik_water_api::ShaderArgument> expected = {
      {0x00, 0x00, 0x80, 0x3E}, {0x00, 0x00, 0x00, 0x3F}, {0x00, 0x00, 0x80, 0x3F}, {0x9A, 0x99, 0x19, 0x3E}};
  EXPECT_EQ(arguments, expected);
}

TEST(WaterTransmittance, ShaderArgumentsAreTheFourFloatsInOrder) {
  // Fails if an earlier test in the same process left either toggle changed.
  const tavik_water_api::WaterTransmittance record = tavik_water_api::WaterTransmittance::current();
  EXPECT_EQ(record.color, (std::array<float, 3>{0.8627f, 0.8784f, 0.8196f}));
  EXPECT_EQ(record.at_distance, 0.15f);

  const tavik_water_api::WaterTransmittance zero_distance{{0.25f, 0.5f, 1.0f}, 0.0f};
  // Starting from a list with one entry shows that the four floats go behind it, giving five. A
  // zero distance passes through as it is, as four zero bytes.
  const auto arguments = zero_distance.append_shader_arguments({{0xAA, 0xBB, 0xCC, 0xDD}});
  // Little-endian bytes of 0.25f, 0.5f, 1.0f and 0.0f after the existing entry.
  const std::vector<tavik_water_api::ShaderArgument> expected = {{0xAA, 0xBB, 0xCC, 0xDD},
                                                                 {0x00, 0x00, 0x80, 0x3E},
                                                                 {0x00, 0x00, 0x00, 0x3F},
                                                                 {0x00, 0x00, 0x80, 0x3F},
                                                                 {0x00, 0x00, 0x00, 0x00}};
  EXPECT_EQ(arguments, expected);
}

}  // namespace
