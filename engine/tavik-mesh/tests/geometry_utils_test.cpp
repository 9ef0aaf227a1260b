// Tangent repair and octahedral packing: unit tangents are kept, degenerate
// ones get a basis perpendicular to their normal on either side of z, a
// length mismatch stops the program, and packed words put y above the top 15
// bits of x and the flag.
#include "tavik_mesh/geometry_utils.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavik_mesh::geometry_utils {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(SanitizeTangents, UnitTangentsAreKeptAndDegenerateOnesArePerpendicularToTheirNormal) {
  const struct {
    Vec3 normal;
    Vec3 tangent;
    Vec3 expected;
  } cases[] = {
      {{0, 0, 1}, {3, 0, 4}, {0.6F, 0, 0.8F}},
      {{0, 0, 1}, {0, 0, 0}, {0, 1, -0.0F}},
      {{0, 0, -1}, {0, 0, 0}, {0, -1, -0.0F}},
      // −0 counts as the lower half.
      {{0, 0, -0.0F}, {0, 0, 0}, {0, -1, -0.0F}},
      {{0, 0, 1}, {kInf, 0, 0}, {0, 1, -0.0F}},
      {{0, 0, 1}, {kNan, 1, 0}, {0, 1, -0.0F}},
      {{1, 0, 0}, {0, 0, 0}, {0, 1, -0.0F}},
      {{0, 1, 0}, {0, 0, 0}, {0, 0, -1}},
  };
  std::vector<Vec3> normals;
  std::vector<Vec3> tangents;
  for (const auto& c : cases) {
    normals.push_back(c.normal);
    tangents.push_back(c.tangent);
  }
  sanitize_tangents(normals, tangents);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_NEAR(tangents[i][axis], c.expected[axis], 1e-6F) << "case " << i << " axis " << axis;
    }
    const Vec3& t = tangents[i];
    EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1.0F, 1e-6F) << "case " << i;
  }
  // The zero tangent next to (0, 0, 1) becomes exactly (0, 1, −0).
  EXPECT_TRUE(std::signbit(tangents[1][2]));
  EXPECT_EQ(tangents[1][1], 1.0F);
}

TEST(SanitizeTangents, TheFallbackIsPerpendicularForTiltedNormals) {
  const std::vector<Vec3> normals{{0.6F, 0, 0.8F}, {0, 0.6F, -0.8F}, {-0.48F, 0.6F, 0.64F}};
  std::vector<Vec3> tangents(normals.size(), Vec3{0, 0, 0});
  sanitize_tangents(normals, tangents);
  for (std::size_t i = 0; i < normals.size(); ++i) {
    const Vec3& n = normals[i];
    const Vec3& t = tangents[i];
    EXPECT_NEAR(n[0] * t[0] + n[1] * t[1] + n[2] * t[2], 0.0F, 1e-6F) << i;
    EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1.0F, 1e-6F) << i;
  }
}

TEST(SanitizeTangentsDeathTest, ArraysOfDifferentLengthsStopWithBothLengths) {
  const std::vector<Vec3> normals(3, Vec3{0, 0, 1});
  std::vector<Vec3> tangents(4, Vec3{1, 0, 0});
  EXPECT_DEATH(sanitize_tangents(normals, tangents),
               "vertex- and tangent-arrays must have equal length\n  left: 3\n right: 4");
}

TEST(PackUnitVectorOctahedral, YIsAboveTheTopFifteenBitsOfXAndTheFlag) {
  const struct {
    Vec3 vector;
    std::uint8_t flag;
    std::uint32_t expected;
  } cases[] = {
      {{0, 0, 1}, 1, 0x7FFF7FFFu},
      {{0, 0, 1}, 0, 0x7FFF7FFEu},
      // The lower half folds (0, 0) to (1, 1).
      {{0, 0, -1}, 0, 0xFFFFFFFEu},
      {{0, 0, -1}, 1, 0xFFFFFFFFu},
      {{1, 0, 0}, 0, 0x7FFFFFFEu},
      {{-1, 0, 0}, 0, 0x7FFF0000u},
      {{0, 1, 0}, 0, 0xFFFF7FFEu},
      {{0, -1, 0}, 0, 0x00007FFEu},
      // A zero vector divides into NaN, which saturates to 0.
      {{0, 0, 0}, 0, 0x00000000u},
      // The whole flag byte is OR-ed in.
      {{-1, 0, 0}, 0xFF, 0x7FFF00FFu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pack_unit_vector_octahedral(c.vector, c.flag), c.expected)
        << c.vector[0] << " " << c.vector[1] << " " << c.vector[2] << " flag " << int{c.flag};
  }
}

}  // namespace
}  // namespace tavik_mesh::geometry_utils
