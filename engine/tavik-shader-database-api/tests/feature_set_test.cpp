/*
 * Pins the exact text that feature sets and lists of them turn into, first for single bit
 * patterns, then for whole lists.
 */
#include <gtest/gtest.h>

#include "tavik_shader_database_api/feature_set.hpp"

namespace tavik_shader_database_api {
namespace {

TEST(FeatureSetText, PrintsNamesInFlagOrderAndUnknownBitsOnce) {
  // Several unnamed bits still give one trailing UNKNOWN: 0xC0000010 has bit 4 named and bits 30
  // and 31 not, and prints a single name plus UNKNOWN.
  const struct {
    std::uint32_t bits;
    const char* printed;
  } cases[] = {
      {0x0, "base"},
      {0x1, "FEATURE_RAY_QUERY"},
      {0x21, "FEATURE_RAY_QUERY+FEATURE_MESHLET_RENDERING"},
      {0x3F,
       "FEATURE_RAY_QUERY+FEATURE_SHADER_EXECUTION_REORDERING+FEATURE_OPACITY_MICROMAPS+FEATURE_COOPERATIVE_MATRIX+"
       "FEATURE_COOPERATIVE_VECTOR+FEATURE_MESHLET_RENDERING"},
      {0x40, "UNKNOWN"},
      {0x41, "FEATURE_RAY_QUERY+UNKNOWN"},
      {0xC0000010, "FEATURE_COOPERATIVE_VECTOR+UNKNOWN"},
  };
  for (const auto& c : cases) {
    // A failing case shows its bits in decimal, so 0x41 appears as 65.
    EXPECT_EQ(feature_set_text(static_cast<ShaderFeatureFlags>(c.bits)), c.printed) << c.bits;
  }
}

TEST(FeatureSetText, ListsQuotedSetsSeparatedByCommaAndBlank) {
  const ShaderFeatureFlags sets[] = {ShaderFeatureFlags::None,
                                     ShaderFeatureFlags::RayQuery | ShaderFeatureFlags::ShaderExecutionReordering};
  EXPECT_EQ(feature_set_list_text(sets), R"(["base", "FEATURE_RAY_QUERY+FEATURE_SHADER_EXECUTION_REORDERING"])");
  EXPECT_EQ(feature_set_list_text({}), "[]");
}

}  // namespace
}  // namespace tavik_shader_database_api
