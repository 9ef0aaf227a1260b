// The shadow toggles in the process-wide registry.

#include "tavik_ray_traced_shadows/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

// Compares a table of toggle keys, value types and values, all written as text, with the
// process-wide registry. The helper returns the mismatches as one string, so empty means agreement
// and a failure prints what differs.
TEST(ShadowToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"f8bf0b33c4f37325", "bool", "true"},  {"d7d8926cb1c1679e", "bool", "false"},
      {"c8cc279368946a79", "bool", "false"}, {"d051b015d938ff33", "bool", "true"},
      {"07d09cc780a0038c", "bool", "false"}, {"ae4e0487f23ca129", "u32", "4294967295"},
      {"4a2da3fe43778997", "f32", "0.0"},    {"17d6f151435c4334", "f32", "0.0"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

}  // namespace
