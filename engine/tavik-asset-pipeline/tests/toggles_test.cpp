/*
 * Compares the registered toggles with a table of identifier, type and default, all as text; an
 * empty mismatch report means that every row agrees.
 */
#include "tavik_asset_pipeline/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

TEST(AssetPipelineTogglesTest, AllAreRegisteredWithTheirDefaults) {
  const tavik_feature_toggles::testing::ExpectedToggle expected[] = {
      {"b9072b1cd83defbd", "bool", "true"},
      {"03fe525be63ce5f0", "bool", "false"},
      {"b4420c21dca3d48d", "bool", "false"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

}  // namespace
