#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_render_backend_api_types/toggles.hpp"

namespace {

TEST(TextureFormatToggles, Registered) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"d7beee992e68aa18", "bool", "true"},
      {"87be8b5c88468281", "u32", "16"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

}  // namespace
