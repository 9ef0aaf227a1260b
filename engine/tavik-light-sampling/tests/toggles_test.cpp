/*
 * Compares a table of the expected id, type name and retail value of the toggles with what is
 * registered; an empty mismatch text means full agreement.
 */
#include "tavik_light_sampling/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

TEST(LightSamplingToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"29bbabac28a86db1", "bool", "false"},
      {"5739b20f02888700", "usize", "1000000"},
      {"71cc393707a7ef76", "bool", "false"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

}  // namespace
