// The scene runtime's settings: every identifier registered once with its type
// and retail value, and the start-up level-of-detail factor.
#include <gtest/gtest.h>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_scene_runtime/settings.hpp"

namespace tavik_scene_runtime {
namespace {

using tavik_feature_toggles::testing::ExpectedToggle;
using tavik_feature_toggles::testing::registration_mismatches;

TEST(SceneRuntimeSettings, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  // Identifier, type and value are all given as text. The string setting therefore carries its own
  // quotes inside the literal, and the wind settings are spelled as a JSON object with their field
  // names. A setting whose type or retail value changes needs its row changed too.
  constexpr ExpectedToggle kExpected[] = {
      {"643b3566b1f740e5", "usize", "0"},
      {"bbebf9d8fb12150b", "usize", "0"},
      {"eb61e44ce732cdaf", "usize", "4"},
      {"a2ddde74f64018ce", "bool", "true"},
      {"f0046a083c0d6940", "bool", "false"},
      {"bd73a6f8fedaad92", "bool", "true"},
      {"d1023b6280ec18b0", "f32", "1.0"},
      {"80f63f850460be65", "u32", "0"},
      {"2fccc2d3b283a647", "std::string", "\"locomotion\""},
      {"d5de7b83a7f65bc9", "bool", "false"},
      {"b2863b4327654bc0", "bool", "true"},
      {"173fe012a5261429", "bool", "false"},
      {"c9cee9ec000371bd", "u32", "1280"},
      {"fc20781796209cc6", "f32", "15.0"},
      {"1ad8d9df86454114", "tavik_scene_runtime::procedural_mesh::wind::WindSettings",
       R"({"direction": [1.0, 0.0], "strength": 4.0, "noise_scroll_speed": 0.1, "directional_bias": 0.2})"},
      {"7556f05139fe1a98", "bool", "false"},
      {"9863388448095435", "bool", "false"},
      {"699c5d9c8be4c617", "f32", "1.0"},
      {"0c16657de72d1d18", "f32", "6.0"},
      {"a755f061914ba712", "f32", "0.06"},
  };
  // An empty result means that nothing differs. Comparing text instead of a flag makes a failing
  // run print the mismatches themselves.
  EXPECT_EQ(registration_mismatches(kExpected), "");
}

TEST(SceneRuntimeSettings, StartUpSetsTheLevelOfDetailFactorOnlyWhenNothingWasStoredBefore) {
  // Unregistered stand-ins with the factor's retail value: the registered one may have been set by another test.
  tavik_feature_toggles::DevelopmentFeatureToggle<float> untouched(1.0F, "d1023b6280ec18b0");
  // Nothing has been set on this toggle, so start-up replaces the retail 1.0 with 0.05.
  lod_designator::apply_startup_lod_factor(untouched);
  EXPECT_EQ(untouched.get(), 0.05F);
  tavik_feature_toggles::DevelopmentFeatureToggle<float> set_before(1.0F, "d1023b6280ec18b0");
  // 0.5 differs from both the retail 1.0 and the start-up 0.05, so the last check would notice a
  // reset to either of them. A value set earlier has to win over the start-up factor.
  set_before.set(0.5F);
  lod_designator::apply_startup_lod_factor(set_before);
  EXPECT_EQ(set_before.get(), 0.5F);
}

}  // namespace
}  // namespace tavik_scene_runtime
