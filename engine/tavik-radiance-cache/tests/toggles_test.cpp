/*
 * Compares the radiance cache's registered toggles with a fixed table of name, type and retail
 * value.
 */
#include "tavik_radiance_cache/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

TEST(RadianceCacheToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  // A toggle whose type or default changes needs its row here changed in step.
  const ExpectedToggle expected[] = {
      {"c604325b68207823", "bool", "true"},  {"c3ef3dde37a74d15", "f32", "0.016"},
      {"8bb1adf49d10cda6", "u32", "524288"}, {"0e9eccd77bc0926d", "u32", "16"},
      {"62fce3e3d37ae412", "f32", "0.0"},    {"ab03c5b76b6a3e19", "f32", "0.064"},
      {"3109a0cdccfc6256", "f32", "2.0"},    {"fa378662cb2aeab5", "u32", "8"},
      {"46e6c19092494159", "u32", "460800"}, {"dfe531d63cbc37b6", "u32", "4"},
      {"f7d12b0a4055f365", "bool", "false"},
  };
  // The helper returns a value that gtest prints when the comparison fails.
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

}  // namespace
