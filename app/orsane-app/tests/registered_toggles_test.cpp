// The program's libraries register the neural radiance cache's toggles (its
// configuration, its scene-scale toggles and the standalone cache's),
// ReSTIR's four and those of picking and the selection outline. The registry
// refuses a second declaration of an identifier at start-up, so each is there once.

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

TEST(ProgramToggles, TheNeuralRadianceCacheTogglesAreRegistered) {
  constexpr tavik_feature_toggles::testing::ExpectedToggle kExpected[] = {
      {"8a4480590b9d7155", "tavik_nrc::nrc_config::NrcConfig", R"({"high":{"execution-mode":"scalar"}})"},
      {"31dbfd497cac2ad5", "u32", "5"},
      {"c75048f71f990273", "u32", "0"},
      {"675cc34108b63fec", "bool", "true"},
      {"d06972823e123937", "bool", "true"},
      {"98c250080c70d178", "bool", "true"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(kExpected), "");
}

TEST(ProgramToggles, TheRestirTogglesAreRegistered) {
  constexpr tavik_feature_toggles::testing::ExpectedToggle kExpected[] = {
      {"917142db6a6eb412", "bool", "true"},
      {"ef8b92b2042cfc59", "bool", "true"},
      {"dca7e65706ff9628", "bool", "true"},
      {"fd7f83e1399f5c16", "bool", "false"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(kExpected), "");
}

// Picking's switch, the outline's width, colour and switch.
TEST(ProgramToggles, ThePickingAndOutlineTogglesAreRegistered) {
  constexpr tavik_feature_toggles::testing::ExpectedToggle kExpected[] = {
      {"34f408a8d37acd47", "bool", "true"},
      {"2227892d32e7a50b", "u32", "8"},
      {"2264cdb07965bb9a", "u32", "16772619"},
      {"d41baba51b1fd151", "bool", "true"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(kExpected), "");
}

}  // namespace
