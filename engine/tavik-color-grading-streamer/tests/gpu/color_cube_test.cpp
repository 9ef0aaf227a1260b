// Colour cubes on lavapipe: texels become clamped half floats in a 3D texture;
// a cube whose texel count is not size^3 fails its load.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavik_color_grading_streamer/color_cube.hpp"
#include "tavik_texture_asset/testing/python_records.hpp"
#include "tavik_texture_streamer/testing/streaming_fixture.hpp"

namespace tavik_color_grading_streamer {
namespace {

using tavik_texture_streamer::testing::GpuStreamingTest;
using ::testing::HasSubstr;

// The table covers ties as well as the clamp. 65519 rounds down to 65504, while 65520 lies halfway
// to 65536, rounds to infinity and is clamped. 2^-25 is half the smallest subnormal and goes to
// even zero; three quarters of it goes up to 0x0001. 1 + 2^-11 lies between 0x3C00 and 0x3C01 and
// takes the even 0x3C00, 1 + 3 * 2^-11 lies between 0x3C01 and 0x3C02 and takes 0x3C02.
TEST(ColorCubeHalf, RoundsToNearestEvenAndStaysFinite) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float value;
    std::uint16_t half;
  } cases[] = {
      {70000.0f, 0x7BFF}, {inf, 0x7BFF},      {nan, 0x7BFF},      {-nan, 0x7BFF},           {-70000.0f, 0xFBFF},
      {-inf, 0xFBFF},     {65504.0f, 0x7BFF}, {65519.0f, 0x7BFF}, {65520.0f, 0x7BFF},       {1.0f, 0x3C00},
      {0.5f, 0x3800},     {-2.0f, 0xC000},    {0.1f, 0x2E66},     {-0.0f, 0x8000},          {0x1p-14f, 0x0400},
      {0x1p-24f, 0x0001}, {0x1p-25f, 0x0000}, {0x3p-26f, 0x0001}, {1.00048828125f, 0x3C00}, {1.00146484375f, 0x3C02},
  };
  for (const auto& c : cases) EXPECT_EQ(color_cube_half(c.value), c.half) << c.value;
}

TEST(ColorCubeRecord, WrittenCubesReadBackEqual) {
  // The 30-character name is longer than the 16 bytes between the name and size offsets, so its
  // text has to be stored outside the root record.
  const ColorCubeAsset cube{"a grading cube named at length", 2, std::vector<std::array<float, 4>>(8, {1, 2, 3, 4})};
  const auto bytes = write_color_cube_asset(cube);
  for (const auto level : {tavik_archive::CheckLevel::Structure, tavik_archive::CheckLevel::Full}) {
    tavik_archive::Validator validator(bytes, level);
    ASSERT_TRUE(check_color_cube_asset(validator, bytes.size() - kColorCubeAssetSize).has_value());
  }
  const auto read = read_color_cube_asset(bytes, bytes.size() - kColorCubeAssetSize);
  EXPECT_EQ(read.name, cube.name);
  EXPECT_EQ(read.size, 2u);
  EXPECT_EQ(read.data, cube.data);
}

class ColorCubeTest : public GpuStreamingTest {
 protected:
  ColorCubeTest() { database->register_type<ColorCube>(); }

  // Sends a cube the whole way: written as a record, stored, requested and loaded. The handle
  // lives until the loads have run; callers get the key alone and use it to query the store for a
  // cube or a failure.
  tavik_asset_streamer::AssetKey load(const ColorCubeAsset& cube) {
    auto ctx = context();
    const auto handle = ctx.request_asset<ColorCube>(put(write_color_cube_asset(cube)));
    run_loads();
    return handle.key();
  }
};

TEST_F(ColorCubeTest, TexelsBecomeHalfFloatsOfA3dTexture) {
  ColorCubeAsset cube{"grading", 2, {}};
  for (int texel = 0; texel < 8; ++texel) {
    // The first channel numbers the texels so that a wrong order shows; the others exercise the
    // negative clamp, an exact value and NaN.
    cube.data.push_back({static_cast<float>(texel), -70000.0f, 0.5f, std::numeric_limits<float>::quiet_NaN()});
  }
  const auto key = load(cube);
  // Comparing the message instead of a flag prints the load's error when the test fails.
  ASSERT_EQ(store<ColorCube>().failure(key).value_or(""), "");
  const auto loaded = store<ColorCube>().try_get(key);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ((*loaded)->desc.texture_type, tavik_render_backend_api::TextureType::Type3d);
  EXPECT_EQ((*loaded)->desc.format, tavik_render_backend_api_types::TextureFormat::R16g16b16a16Sfloat);
  EXPECT_EQ((*loaded)->desc.depth, 2u);
  // Three rows of 256 bytes and a last row of 16.
  EXPECT_EQ(budget_taken(), 3 * 256 + 16u);
  // 8 texels of 8 bytes, 64 in all, without the row padding that the budget counted. Texel 1 is 00
  // 3C FF FB 00 38 FF 7B, each half low byte first.
  std::vector<std::uint8_t> expected;
  for (int texel = 0; texel < 8; ++texel) {
    for (const std::uint16_t half : {color_cube_half(static_cast<float>(texel)), std::uint16_t{0xFBFF},
                                     std::uint16_t{0x3800}, std::uint16_t{0x7BFF}}) {
      expected.push_back(static_cast<std::uint8_t>(half));
      expected.push_back(static_cast<std::uint8_t>(half >> 8));
    }
  }
  EXPECT_EQ(read_back_mip((*loaded)->texture, 0), expected);

  // The smallest edge that is accepted: one texel for 1^3.
  const auto one = load(ColorCubeAsset{"one", 1, {{1, 1, 1, 1}}});
  ASSERT_TRUE(store<ColorCube>().try_get(one).has_value());
  EXPECT_EQ(store<ColorCube>().try_get(one).value()->desc.width, 1u);
}

TEST_F(ColorCubeTest, ACubeWithTheWrongTexelCountFails) {
  // Each case meets a different condition: 7 texels where 8 are due, an edge of zero although zero
  // texels would match its cube, and an edge beyond the largest one allowed.
  const ColorCubeAsset cases[] = {
      {"short", 2, std::vector<std::array<float, 4>>(7)},
      {"empty", 0, {}},
      {"huge", 0xFFFFFFFF, std::vector<std::array<float, 4>>(1)},
  };
  for (const auto& cube : cases) {
    const auto key = load(cube);
    EXPECT_EQ(store<ColorCube>().status(key), tavik_asset_streamer::AssetStatus::Failed) << cube.name;
    EXPECT_THAT(store<ColorCube>().failure(key).value_or(""), HasSubstr("colour cube `" + cube.name + "` of size"));
  }
  // The count check runs before the budget is charged, so none of the three loads leaves a trace
  // in it.
  EXPECT_EQ(budget_taken(), 0u);
}

// The bytes do not come from `write_color_cube_asset`, so a layout mistake that reader and writer
// share, which a round trip would hide, fails here.
TEST(ColorCubeRecord, CubesOfAnIndependentWriterReadAsLaidOut) {
  const auto bytes = tavik_texture_asset::testing::python_record("color_cube");
  tavik_archive::Validator validator(bytes, tavik_archive::CheckLevel::Full);
  ASSERT_TRUE(check_color_cube_asset(validator, bytes.size() - kColorCubeAssetSize).has_value());
  const auto cube = read_color_cube_asset(bytes, bytes.size() - kColorCubeAssetSize);
  EXPECT_EQ(cube.name, "grading");
  EXPECT_EQ(cube.size, 2u);
  ASSERT_EQ(cube.data.size(), 8u);
  EXPECT_EQ(cube.data[5], (std::array<float, 4>{5, 0.5f, -70000, 1}));
}

}  // namespace
}  // namespace tavik_color_grading_streamer
