// The animation library's toggles as registered, and the matcher's tick
// settings read from them.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "tavik_animation/settings.hpp"
#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace tavik_animation {
namespace {

// Checks the toggle table against what the library registers, then follows the matcher's toggles
// from their stored values into the packed records. The second test sets the toggles, reads them
// back through current_settings and hands the result to pack_match_tick, so it covers both the
// reading and the packing. Toggles are shared by the whole process, so that test ends by setting
// them to fixed values for whatever runs next.
TEST(AnimationSettings, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  // Each row gives a toggle's key, its type and its value, all as text. A toggle whose type or
  // default changes in the library needs its row changed here too.
  constexpr tavik_feature_toggles::testing::ExpectedToggle kExpected[] = {
      {"07555b9dabff644b", "bool", "true"},  {"e0f4e98f026b073a", "f32", "1.0"},
      {"b589dc8e273821e3", "f32", "0.02"},   {"4e988b5b87625d8e", "f32", "0.2"},
      {"ea048d223ce2423c", "f32", "0.1"},    {"897d6933a0dcc29b", "f32", "0.015"},
      {"6c0ad8eb6d272b2f", "f32", "0.05"},   {"3ed9b988b21edfd7", "f32", "10.0"},
      {"87f84326f5a69c5d", "bool", "true"},  {"a9690e29f9b4130a", "bool", "true"},
      {"696a6503ddca138c", "bool", "true"},  {"b590e00eae0f9dd1", "f32", "0.5"},
      {"63f210a64fcfcf47", "bool", "true"},  {"bc2b5554d6f4775e", "bool", "true"},
      {"133d53ad3185621b", "bool", "true"},  {"5c84a78fe0f5aa89", "f32", "0.25"},
      {"6e9b887bfb2c5097", "f32", "10.0"},   {"d39443576cda32ff", "bool", "false"},
      {"d6f5b5d3f1bc83dd", "bool", "false"}, {"03afd953943a46aa", "f32", "0.0"},
      {"1736346baa4ba6b0", "bool", "true"},  {"1474625a57a84b5c", "u32", "4294967295"},
      {"1bcfd9936940857e", "f32", "10.0"},   {"3ffea507fe9ff353", "bool", "true"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(kExpected), "");
}

TEST(AnimationSettings, ATickReadsTheMatcherTogglesIntoItsRecords) {
  struct Case {
    float scale;
    bool flag;
    float bias;
    float inverse_scale;
    std::uint32_t flags;
  };
  // Scales under 0.1, and NaN, are raised to 0.1 and so invert to 10, while a scale of 10 inverts
  // to 0.1. The bias has no such floor: -2 must arrive as -2.
  for (const Case& c :
       {Case{10.0f, true, 0.0f, 0.1f, 2}, Case{0.0f, false, 1.5f, 10.0f, 0}, Case{0.05f, true, -2.0f, 10.0f, 2},
        Case{std::numeric_limits<float>::quiet_NaN(), true, 0.0f, 10.0f, 2}}) {
    matching::kScale.set(c.scale);
    matching::kQueryFlag.set(c.flag);
    matching::kBias.set(c.bias);
    const MotionMatcherSettings settings = matching::current_settings(true);
    // Left at its defaults, the request adds no reset bit, so the flags are 2 or 0 from the toggle
    // alone.
    MatchRequestInput request;
    const PackedMatchTick packed = pack_match_tick(std::span(&request, 1), {.time_step = 1.0f,
                                                                            .flag_toggle = settings.flag,
                                                                            .scale_toggle = settings.scale,
                                                                            .bias_toggle = settings.bias});
    EXPECT_EQ(packed.build_query[0].inverse_scale, c.inverse_scale) << c.scale;
    EXPECT_EQ(packed.build_query[0].flags, c.flags) << c.flag;
    EXPECT_EQ(packed.match[0].bias, c.bias);
  }
  // The checks in the loop are EXPECT, not ASSERT, so a failed case does not return early and
  // these lines still run. Without them the NaN scale of the last case would stay set for later
  // tests in the process.
  matching::kScale.set(10.0f);
  matching::kQueryFlag.set(true);
  matching::kBias.set(0.0f);
}

}  // namespace
}  // namespace tavik_animation
