/*
 * Checks that the scale override is registered with the expected identifier, type and retail
 * value, and that JSON numbers and null both reach its typed value.
 */
#include "tavik_imgui_integration/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

TEST(ImguiIntegrationToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"40aaf111a3ad5e80", "std::optional<f32>", "null"},
  };
  // An empty answer means no mismatch.
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(ImguiIntegrationToggles, ScaleOverrideIsAbsentOrANumber) {
  using tavik_feature_toggles::Json;
  using tavik_imgui_integration::kInterfaceScaleOverride;
  ASSERT_TRUE(kInterfaceScaleOverride->set_from_json(Json(1.5)));
  EXPECT_EQ(kInterfaceScaleOverride.get(), std::optional<float>(1.5f));
  // Null clears the number, which also keeps 1.5 from staying in the global toggle.
  ASSERT_TRUE(kInterfaceScaleOverride->set_from_json(Json(nullptr)));
  EXPECT_EQ(kInterfaceScaleOverride.get(), std::nullopt);
}

}  // namespace
