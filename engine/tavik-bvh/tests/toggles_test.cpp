/*
 * Checks that the toggle is registered with the expected id, type and default; an empty mismatch
 * text means agreement.
 */
#include "tavik_bvh/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

TEST(BvhToggles, Registered) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {{"dbe2d0bb3cb9ec18", "bool", "false"}};
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

}  // namespace
