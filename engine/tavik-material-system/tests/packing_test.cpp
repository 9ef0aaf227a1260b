// The numeric forms of the material records, on the values the records are
// specified with, and the extent word's smaller-in-both rule.
#include "tavik_material_system/packing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavik_material_system {
namespace {

TEST(MaterialPacking, SharedExponentWords) {
  struct Case {
    float r, g, b;
    std::uint32_t word;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The word holds 9-bit mantissas for r, g and b from bit 0 up and a 5-bit exponent at bit 27: 1
  // is mantissa 256 with exponent 16, since 256 * 2^(16-24) = 1. 70000 saturates at 511 *
  // 2^(31-24) = 65408; negative and NaN channels become 0.
  for (const Case& c : {Case{0, 0, 0, 0x00000000}, Case{1, 1, 1, 0x84020100}, Case{1, 0, 0, 0x80000100},
                        Case{70000, 0, 0, 0xF80001FF}, Case{-3, 0, 0, 0x00000000}, Case{nan, 0, 0, 0x00000000}}) {
    EXPECT_EQ(pack_rgb9e5(c.r, c.g, c.b), c.word) << c.r << " " << c.g << " " << c.b;
  }
}

TEST(MaterialPacking, MantissaForms) {
  struct Case {
    float x;
    std::uint32_t bits8, bits16, bits23;
  };
  // The 8- and 16-bit forms scale by 255 and 65535 and round, so 0.5 gives 127.5 and then 128. The
  // 23-bit form scales by 2^23 and keeps 1 just below that, because 2^23 itself would need a 24th
  // bit.
  for (const Case& c : {Case{1.0f, 255, 0xFFFF, 0x7FFFAC}, Case{0.8f, 204, 0xCCCC, 0x666666},
                        Case{0.5f, 128, 0x8000, 0x400000}, Case{0.0f, 0, 0, 0}, Case{3.0f, 255, 0xFFFF, 0x7FFFAC}}) {
    EXPECT_EQ(mantissa8(c.x), c.bits8) << c.x;
    EXPECT_EQ(mantissa16(c.x), c.bits16) << c.x;
    EXPECT_EQ(mantissa23(c.x), c.bits23) << c.x;
  }
}

TEST(MaterialPacking, QuantizeAndColourBytes) {
  // After the value come minimum, maximum, shift and bit count. The scaled value is truncated: 1.5
  // / 10 * 511 = 76.65 gives 76.
  EXPECT_EQ(quantize_unorm(1.5f, 0, 10, 0, 9), 76u);
  EXPECT_EQ(quantize_unorm(1.0f, 0, 10, 9, 9), 51u << 9);
  EXPECT_EQ(quantize_unorm(15.0f, 0, 15, 24, 7), 127u << 24);
  EXPECT_EQ(quantize_unorm(-1.0f, 0, 1, 0, 8), 0u);
  EXPECT_EQ(quantize_unorm(std::numeric_limits<float>::quiet_NaN(), 0, 1, 0, 8), 0u);
  EXPECT_EQ(quantize_unorm(1e12f, 0, 1, 0, 8), 255u);

  struct Case {
    float x;
    std::uint32_t byte;
  };
  // A channel past 1 saturates instead of wrapping to its low byte (1.5 would read as 126).
  for (const Case& c : {Case{0, 0}, Case{0.5f, 127}, Case{1.0f, 255}, Case{1.5f, 255}, Case{-2.0f, 0}}) {
    EXPECT_EQ(unorm_byte(c.x), c.byte) << c.x;
  }
  // The result keeps the input's sign, unlike x - floor(x), which would give 0.5 for -1.5.
  EXPECT_FLOAT_EQ(fract(2.25f), 0.25f);
  EXPECT_FLOAT_EQ(fract(-1.5f), -0.5f);
}

TEST(MaterialPacking, ExtentKeepsTheTextureSmallerInBothSides) {
  TextureExtent none;
  EXPECT_EQ(none.word(), 0xFFFFFFFFu);

  TextureExtent crossed;
  crossed.visit(512, 256);
  // 256 x 512 is smaller in width only, so 512 x 256 stays, with its width in the upper 16 bits.
  crossed.visit(256, 512);
  EXPECT_EQ(crossed.word(), (512u << 16) | 256u);
  crossed.visit(128, 128);
  EXPECT_EQ(crossed.word(), (128u << 16) | 128u);

  TextureExtent procedural;
  procedural.visit_procedural();
  EXPECT_EQ(procedural.word(), (256u << 16) | 256u);
  TextureExtent small;
  small.visit(64, 300);
  small.visit_procedural();
  EXPECT_EQ(small.word(), (64u << 16) | 300u);

  TextureExtent wide;
  wide.visit(65536, 4);
  EXPECT_EQ(wide.word(), 4u);
}

}  // namespace
}  // namespace tavik_material_system
