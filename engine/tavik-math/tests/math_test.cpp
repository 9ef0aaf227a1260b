#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <glm/mat4x4.hpp>

#include "tavik_math/aabb.hpp"
#include "tavik_math/bits.hpp"

namespace {

using tavik_math::Aabb;
using tavik_math::bit_field;

TEST(BitFieldTest, ExtractsTheFieldMovedDownToBitZero) {
  struct Case {
    std::uint64_t value;
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0xF0, 4, 4, 15},
      {0xF0, 0, 4, 0},
      {0x1234'5678'9ABC'DEF0, 0, 32, 0x9ABC'DEF0},   // full 32-bit field at the bottom
      {0x1234'5678'9ABC'DEF0, 32, 32, 0x1234'5678},  // full 32-bit field at the top
      {0x1234'5678'9ABC'DEF0, 16, 32, 0x5678'9ABC},  // straddles the halves
      {0x8000'0000'0000'0000, 63, 1, 1},             // the very top bit
      {0xABCD'0000'0000'0000, 48, 16, 0xABCD},
      {0xFFFF'FFFF'FFFF'FFFF, 60, 4, 0xF},
      {0x5, 1, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bit_field(c.value, c.offset, c.size), c.expected)
        << std::hex << c.value << " offset " << std::dec << c.offset << " size " << c.size;
  }
}

TEST(BitFieldDeathTest, FieldsOutsideTheWordOrWiderThan32BitsStop) {
  EXPECT_DEATH(bit_field(0xF0, 60, 8), "\nassertion failed: offset \\+ size <= 64\n");
  // An offset near 2^32 must not wrap around the check.
  EXPECT_DEATH(bit_field(0xF0, 0xFFFF'FFFF, 2), "\nassertion failed: offset \\+ size <= 64\n");
  EXPECT_DEATH(bit_field(0xF0, 0, 33), "bit field size must be 1 to 32, got 33");
  EXPECT_DEATH(bit_field(0xF0, 64, 0), "bit field size must be 1 to 32, got 0");
}

// Columns as glm stores them: matrix[column] = (x, y, z, w).
glm::mat4 from_columns(glm::vec4 c0, glm::vec4 c1, glm::vec4 c2, glm::vec4 c3) { return glm::mat4(c0, c1, c2, c3); }

void expect_box_near(const Aabb& actual, const Aabb& expected) {
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_NEAR(actual.min[axis], expected.min[axis], 1e-6f) << "min axis " << axis;
    EXPECT_NEAR(actual.max[axis], expected.max[axis], 1e-6f) << "max axis " << axis;
  }
}

TEST(AabbTest, TransformEnclosesAllEightMappedCorners) {
  const Aabb unit{{0, 0, 0}, {1, 1, 1}};
  const float s = std::sqrt(0.5f);
  struct Case {
    const char* name;
    Aabb box;
    glm::mat4 matrix;
    Aabb expected;
  };
  const Case cases[] = {
      {"x mirrored",
       unit,
       from_columns({-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}),
       {{-1, 0, 0}, {0, 1, 1}}},
      // 90 degrees about z ((x, y) -> (-y, x)), then moved by (10, 20, 30).
      {"quarter turn and translation",
       {{1, 2, 3}, {4, 6, 5}},
       from_columns({0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {10, 20, 30, 1}),
       {{4, 21, 33}, {8, 24, 35}}},
      // 45 degrees about z: the extremes come from the corners (1, 0) and (0, 1),
      // neither of which is the box's min or max corner.
      {"eighth turn",
       unit,
       from_columns({s, s, 0, 0}, {-s, s, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}),
       {{-s, 0, 0}, {s, 2 * s, 1}}},
      // Only the affine part counts: the w row is ignored.
      {"projective row ignored",
       unit,
       from_columns({2, 0, 0, 5}, {0, 3, 0, 6}, {0, 0, 4, 7}, {1, 1, 1, 9}),
       {{1, 1, 1}, {3, 4, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_box_near(Aabb::transform(c.box, c.matrix), c.expected);
  }
}

}  // namespace
