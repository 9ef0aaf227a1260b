/*
 * Compares whole tables word for word, with floats as their bit patterns, and checks that input
 * lists of differing lengths end the process with the panic message.
 */
#include "tavik_scene_runtime_api/lod_table.hpp"

#include <gtest/gtest.h>

#include <bit>

namespace {

using tavik_scene_runtime_api::build_lod_table;

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

TEST(LodTable, HeaderThenOneTriplePerLod) {
  struct Case {
    std::vector<float> activations;
    std::vector<std::uint32_t> parts;
    std::vector<std::uint32_t> expected;
  };
  const Case cases[] = {
      {{}, {}, {0, 9, 100}},
      {{0.5f}, {7}, {1, 9, 100, bits(0.0f), 0, 7}},
      // The last activation value is never written.
      {{0.5f, 0.25f, 0.1f}, {4, 2, 1}, {3, 9, 100, bits(0.0f), 0, 4, bits(0.5f), 4, 2, bits(0.25f), 6, 1}},
      // First parts are a wrapping 32-bit sum.
      {{1.0f, 2.0f}, {0xFFFFFFFFu, 3}, {2, 9, 100, bits(0.0f), 0, 0xFFFFFFFFu, bits(1.0f), 0xFFFFFFFFu, 3}},
  };
  for (const Case& c : cases) {
    // The count comes from the list itself, so the length check passes; 9 and 100 must come back
    // as the second and third header words.
    EXPECT_EQ(build_lod_table(c.activations, c.parts, static_cast<std::uint32_t>(c.parts.size()), 9, 100), c.expected);
  }
}

TEST(LodTableDeathTest, MismatchedListsStop) {
  const char* message = "Every LOD must have an activation distance and number of mesh parts defined.";
  const std::vector<float> two = {0.5f, 0.25f};
  const std::vector<std::uint32_t> three = {4, 2, 1};
  // The count matches the three part counts, but there are only two distances.
  EXPECT_DEATH(build_lod_table(two, three, 3, 0, 0), message);
  // Both lists have two entries here, so only the count of 3 disagrees.
  EXPECT_DEATH(build_lod_table(two, std::span(three).first(2), 3, 0, 0), message);
}

}  // namespace
