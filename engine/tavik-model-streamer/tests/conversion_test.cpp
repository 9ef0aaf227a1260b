// Positions and rotations from assets into the engine's frame, both ways of
// the toggle, and the toggles this library registers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_model_streamer/mesh.hpp"
#include "tavik_model_streamer/model_streamer.hpp"

namespace tavik_model_streamer {
namespace {

// Compares bit patterns, so -0 and 0 differ.
template <std::size_t N>
void expect_bits(const std::array<float, N>& actual, const std::array<float, N>& expected) {
  for (std::size_t i = 0; i < N; ++i) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(actual[i]), std::bit_cast<std::uint32_t>(expected[i]))
        << "component " << i << ": " << actual[i] << " against " << expected[i];
  }
}

class ConversionTest : public ::testing::Test {
 protected:
  ~ConversionTest() override { kCoordinateConversion.set(true); }
};

TEST_F(ConversionTest, BothConventions) {
  const struct {
    bool toggle;
    Vec3 position;
    Quat rotation;
  } cases[] = {
      {true, {1, 2, -3}, {-0.0f, -0.0f, 0, 1}},
      {false, {1, 2, 3}, {0, 1, 0, -4.371139e-8f}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.toggle);
    kCoordinateConversion.set(row.toggle);
    expect_bits(convert_position({1, 2, 3}), row.position);
    expect_bits(convert_rotation({0, 0, 0, 1}), row.rotation);
  }
}

TEST_F(ConversionTest, ToggleOffIsHalfTurnAboutY) {
  kCoordinateConversion.set(false);
  // A quarter turn about x, then the half turn about y: the Hamilton product.
  const float s = std::sqrt(0.5f);
  const Quat q = convert_rotation({s, 0, 0, s});
  const float c = kCosHalfPi;
  expect_bits(q, Quat{s * c, s, s, s * c});
}

TEST(ModelStreamerToggles, RegisteredOnByDefault) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {{"fb97a3444921a7db", "bool", "true"}, {"1cec13decffd7e51", "bool", "true"}};
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
  EXPECT_TRUE(kCoordinateConversion.get());
  EXPECT_TRUE(mesh::kMeshPhysicsShapes.get());
}

}  // namespace
}  // namespace tavik_model_streamer
