#include "tavik_depth_of_field/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

TEST(DepthOfFieldToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"5dd9190956a3675f", "bool", "false"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

}  // namespace
