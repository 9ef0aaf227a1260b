// The reflection toggles in the process-wide registry, and the largest finite
// float surviving the trip through the listing and back.

#include "tavik_ray_traced_reflections/toggles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_feature_toggles/values_file.hpp"

namespace {

using namespace tavik_ray_traced_reflections;

// Each row pairs a toggle's registered name with its type name and its retail value as JSON text,
// so renaming a toggle, retyping it or changing its default means editing the matching row here.
TEST(ReflectionToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  // Values are compared as text: the enum row needs a raw string because the JSON quotes belong to
  // the value, and the f32 limit is spelled with the digits of a double, 3.4028234663852886e+38,
  // not the shorter 3.4028235e+38.
  const ExpectedToggle expected[] = {
      {"5b99301aaa5b876d", "bool", "false"},
      {"6ad85e9fc1a1493e", "bool", "true"},
      {"b97f116071802af1", "bool", "true"},
      {"799665176f92fe69", "bool", "false"},
      {"d03d1ff4124a91fd", "bool", "false"},
      {"728fa2e5152f2666", "bool", "false"},
      {"5fca3d2f0a23ac4a", "f32", "3.4028234663852886e+38"},
      {"0f4c81ff2b3587a4", "tavik_gpu_shared::resolutions::ResolutionScale", R"("HalfRes")"},
      {"99050bed2e908a30", "bool", "false"},
      {"cb921766f3e8b12b", "f32", "0.4"},
      {"ed50c1b51472c3a8", "u32", "4294967295"},
      {"c8d2a0de6fac06d9", "bool", "false"},
      {"da053e6819962c98", "f32", "0.15"},
      {"192e6decb5bd1fae", "u32", "8"},
      {"93f44693a036b00c", "bool", "false"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(ReflectionToggles, LargestFiniteLimitReadsBackFromItsListedValue) {
  // JSON has no spelling for infinity, so an infinite limit could not make the trip; the test
  // stops here in that case.
  ASSERT_TRUE(std::isfinite(kDirectionGenerationLimit.get()));
  EXPECT_EQ(kDirectionGenerationLimit.get(), std::numeric_limits<float>::max());
  const std::string listed = kDirectionGenerationLimit->current_json().dump();
  auto values = tavik_feature_toggles::parse_feature_toggle_values("5fca3d2f0a23ac4a: " + listed + "\n");
  // Stops before the dereference below when the listed text does not parse.
  ASSERT_TRUE(values.has_value()) << values.error();
  tavik_feature_toggles::apply_feature_toggle_values(std::move(*values));
  EXPECT_TRUE(kDirectionGenerationLimit->is_retail()) << listed;
  // Applying a value marks the toggle as changed even when it equals the retail one.
  EXPECT_TRUE(kDirectionGenerationLimit->changed());
}

}  // namespace
