#include "tavik_temporal_accumulation/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

TEST(TemporalAccumulationToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"3a15a88d622919d8", "bool", "true"},
      {"a6599c37b2f77865", "bool", "false"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(TemporalAccumulationToggles, JitterRestartIsOneShot) {
  using tavik_temporal_accumulation::kRestartJitterSequence;
  using tavik_temporal_accumulation::take_jitter_sequence_restart;
  EXPECT_FALSE(take_jitter_sequence_restart());
  EXPECT_FALSE(kRestartJitterSequence->changed());  // reading false writes nothing

  ASSERT_TRUE(kRestartJitterSequence->set_from_yaml("true"));
  EXPECT_TRUE(take_jitter_sequence_restart());
  EXPECT_FALSE(kRestartJitterSequence.get());
  EXPECT_TRUE(kRestartJitterSequence->changed());
  EXPECT_FALSE(take_jitter_sequence_restart());  // the next frame does not restart again
}

}  // namespace
