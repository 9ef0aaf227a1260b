#include "tavik_radiance_cache/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

TEST(RadianceCacheToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"62fce3e3d37ae412", "f32", "0.0"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

}  // namespace
