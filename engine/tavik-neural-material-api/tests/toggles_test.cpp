/*
 * Checks the toggle registration against a literal row, then that `kNeubtf` reads true when the
 * test sets nothing.
 */
#include "tavik_neural_material_api/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

TEST(NeuralMaterialToggles, NeubtfIsRegisteredAndOnByDefault) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  // The mismatch text must be empty to pass.
  const ExpectedToggle expected[] = {{"05c18306065e79eb", "bool", "true"}};
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
  EXPECT_TRUE(tavik_neural_material_api::kNeubtf.get());
}

}  // namespace
