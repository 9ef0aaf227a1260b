/*
 * Checks that the frame breakdown's toggle is registered with the expected type and retail value,
 * and that the focused scope tells present text from null.
 */
#include "tavik_frame_breakdown/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

TEST(FrameBreakdownToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"1507cfddd9e6c4f3", "std::optional<std::string>", "null"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(FrameBreakdownToggles, FocusedScopeEmptyTextIsPresent) {
  using tavik_frame_breakdown::kFocusedScope;
  kFocusedScope.set(std::string());
  EXPECT_EQ(kFocusedScope.get(), std::optional<std::string>(""));
  EXPECT_FALSE(kFocusedScope->is_retail());
  // The YAML null puts the shared toggle back to its retail value, so the test leaves no override
  // behind.
  ASSERT_TRUE(kFocusedScope->set_from_yaml("~"));
  EXPECT_EQ(kFocusedScope.get(), std::nullopt);
  EXPECT_TRUE(kFocusedScope->is_retail());
}

}  // namespace
