// The wavefront path tracer's toggles in the process-wide registry.

#include "tavik_wavefront_path_tracer/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

TEST(WavefrontToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"634121af31d57115", "bool", "true"},  {"219bb96bcf6e1fd2", "bool", "false"}, {"811b0f81eb3bb2ba", "f32", "0.1"},
      {"d70d22b776f78269", "bool", "false"}, {"6f25065c4542b194", "bool", "false"},
  };
  // The helper answers with a text of the differences, so an empty text is the pass and a failure
  // prints what differs. Retail values are compared in written form, such as 0.1.
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

}  // namespace
