/*
 * Checks the registration of the depth-of-field toggles against a table of identifier, type name
 * and value text. The helper returns its findings as text, so an empty string means that no
 * mismatch was found.
 */
#include "tavik_depth_of_field/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

TEST(DepthOfFieldToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"5dd9190956a3675f", "bool", "false"}, {"6f0ca9a7595f4dbb", "f32", "31.0"}, {"62e0482e33c8a208", "f32", "7.0"},
      {"69fa61b1a884a3d9", "f32", "0.0"},    {"c00dd0fa87cccc41", "f32", "1.0"},  {"442d3f371057de46", "bool", "true"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

}  // namespace
