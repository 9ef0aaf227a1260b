// The path tracers' toggles in the process-wide registry and the settings
// record built from them each frame.

#include "tavik_path_tracer/path_tracer_settings.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_temporal_accumulation/temporal_accumulation.hpp"

namespace tavik_path_tracer {
namespace {

using tavik_temporal_accumulation::kAlwaysResetAccumulation;

TEST(PathTracerToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  // Each row holds a toggle's key, its type and its retail value, all as text, so a changed retail
  // value has to be changed here as well.
  const ExpectedToggle expected[] = {
      {"ff2db1ef96cbf27b", "u32", "3"},     {"4f111ce5513d51ee", "u32", "1"},
      {"5a0c54762567fc71", "bool", "true"}, {"a62a444e4d1a6bdb", "bool", "false"},
      {"dcddf2a1fa7a3bc1", "bool", "true"}, {"6cea9c25a19a85c0", "bool", "false"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(PathTracerSettingsRecord, FlagsFollowTheSwitchesAndPrimaryOnlyNeedsAlphaTesting) {
  const struct {
    bool alpha, primary_only, roulette, always_reset;
    std::uint32_t bounces, spp;
    // Bit 1 is alpha testing, 2 primary-only, 4 accumulation, set while always-reset is off, and 8
    // Russian roulette. The second row gives 1 + 4 + 8 = 13; with always-reset on, the first row
    // loses the 4 and gives 9.
    std::uint32_t flags;
  } cases[] = {
      // retail values
      {true, false, true, true, 3, 1, 9},
      {true, false, true, false, 3, 1, 13},
      // primary-only alone clears both alpha bits
      {false, true, true, true, 3, 1, 8},
      {true, true, true, true, 3, 1, 11},
      {true, true, false, false, 3, 1, 7},
      {false, false, false, true, 3, 1, 0},
      // values files are not held to the editors' ranges
      {true, false, true, true, 50, 24, 9},
  };
  // Each case sets all six toggles, so none inherits a value from the row before.
  for (const auto& c : cases) {
    kAlphaTesting.set(c.alpha);
    kPrimaryAlphaTestingOnly.set(c.primary_only);
    kRussianRoulette.set(c.roulette);
    kAlwaysResetAccumulation.set(c.always_reset);
    kBounces.set(c.bounces);
    kSamplesPerPixel.set(c.spp);
    // The 0.5 is the same in each row: none of the toggles set here changes it.
    EXPECT_EQ(PathTracerSettings::from_toggles(), (PathTracerSettings{c.bounces, c.spp, 0.5f, c.flags}))
        << c.alpha << c.primary_only << c.roulette << c.always_reset;
  }
  // The registry outlives this test, so the retail values go back for whatever runs next in the
  // process. The check above does not abort, so this is reached after a mismatch too.
  kAlphaTesting.set(true);
  kPrimaryAlphaTestingOnly.set(false);
  kRussianRoulette.set(true);
  kAlwaysResetAccumulation.set(true);
  kBounces.set(3);
  kSamplesPerPixel.set(1);
}

}  // namespace
}  // namespace tavik_path_tracer
