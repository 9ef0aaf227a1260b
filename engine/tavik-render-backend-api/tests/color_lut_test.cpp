/*
 * Checks which texture format a colour lookup table gets for each bit depth, and how its floats
 * become 16-bit halves. Conversion is tested first on hand-picked values, then on about a million
 * generated ones that also go through numpy in a Python subprocess. For each of those, the bulk
 * append, the single-value function and the portable conversion must give numpy's bits after the
 * same clamp: NaN and positive infinity become the largest finite half, while negative infinity
 * stays.
 */
#include <tavik_foundation/half.hpp>
#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_render_backend_api/color_lut.hpp>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

using namespace tavik_render_backend_api;
using tavik_render_backend_api_types::MustQuerySupportFormat;

TEST(ColorLut, TextureFormatTable) {
  const auto r32 = TextureFormat::must_query_support(MustQuerySupportFormat::R32Sfloat);
  const auto rgba32 = TextureFormat::must_query_support(MustQuerySupportFormat::R32g32b32a32Sfloat);
  // With false as the first argument the depth has no influence; with true, only the two float
  // depths have a format and the integer ones return an error.
  for (const LutBitDepth depth :
       {LutBitDepth::I8, LutBitDepth::I10, LutBitDepth::I12, LutBitDepth::I16, LutBitDepth::F16, LutBitDepth::F32}) {
    EXPECT_EQ(lut_texture_format(false, depth), r32) << lut_bit_depth_name(depth);
  }
  EXPECT_EQ(lut_texture_format(true, LutBitDepth::F16), TextureFormat::R16g16b16a16Sfloat);
  EXPECT_EQ(lut_texture_format(true, LutBitDepth::F32), rgba32);

  const struct {
    LutBitDepth depth;
    const char* message;
  } refused[] = {
      {LutBitDepth::I8, "Bit depth not supported I8"},
      {LutBitDepth::I10, "Bit depth not supported I10"},
      {LutBitDepth::I12, "Bit depth not supported I12"},
      {LutBitDepth::I16, "Bit depth not supported I16"},
  };
  for (const auto& c : refused) {
    const auto format = lut_texture_format(true, c.depth);
    // Stops the test here on failure, because error() may only be read when the result holds no
    // value.
    ASSERT_FALSE(format.has_value());
    EXPECT_EQ(format.error().bit_depth, c.depth);
    EXPECT_EQ(format.error().message(), c.message);
  }
}

float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

TEST(ColorLut, HalfBitsOfKnownValues) {
  // The clamp is one-sided: positive overflow and NaN of either sign give 0x7BFF (65504), but
  // negative overflow stays 0xFC00. Rounding comes before the clamp and sends ties to the even
  // half.
  const struct {
    float value;
    std::uint16_t half;
  } cases[] = {
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {65504.0f, 0x7BFF},
      {65519.0f, 0x7BFF},  // just below the overflow tie
      {65520.0f, 0x7BFF},  // overflows to infinity, then clamped
      {70000.0f, 0x7BFF},
      {std::numeric_limits<float>::infinity(), 0x7BFF},
      {-std::numeric_limits<float>::infinity(), 0xFC00},
      {-70000.0f, 0xFC00},  // negative overflow is not clamped
      {std::numeric_limits<float>::quiet_NaN(), 0x7BFF},
      {-std::numeric_limits<float>::quiet_NaN(), 0x7BFF},
      {std::ldexp(1.0f, -24), 0x0001},  // smallest half subnormal
      {std::ldexp(1.0f, -25), 0x0000},  // tie between 0 and it: even
      {std::ldexp(3.0f, -25), 0x0002},  // tie between 1 and 2 units: even
      {std::ldexp(1.0f, -14), 0x0400},  // smallest normal half
      {from_bits(0x3F801000), 0x3C00},  // 1 + half an ulp: tie to even (down)
      {from_bits(0x3F803000), 0x3C02},  // 1 + 3 half ulps: tie to even (up)
      {from_bits(0x00000001), 0x0000},  // f32 subnormal
      {from_bits(0x80000001), 0x8000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lut_half_bits(c.value), c.half) << c.value;
  }
}

// The reference is numpy's float16 conversion, with the clamp applied to its result.
constexpr const char* kNumpyReference = R"(
import sys
import numpy as np
values = np.frombuffer(sys.stdin.buffer.read(), dtype='<f4')
with np.errstate(over='ignore', invalid='ignore'):
    halves = values.astype(np.float16)
bits = halves.view('<u2').copy()
bits[np.isnan(halves) | (halves == np.inf)] = 0x7BFF
sys.stdout.buffer.write(bits.astype('<u2').tobytes())
)";

std::vector<float> conversion_inputs() {
  std::vector<float> values;
  for (const std::uint32_t bits :
       {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x33000000u, 0x33000001u, 0x33C00000u,
        0x387FC000u, 0x387FE000u, 0x38800000u, 0x3F800000u, 0x3F801000u, 0x3F803000u, 0x477FE000u,
        0x477FEFFFu, 0x477FF000u, 0xC77FF000u, 0x47800000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F800000u,
        0xFF800000u, 0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFFBFFFFFu}) {
    values.push_back(from_bits(bits));
  }
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::uint32_t> any_bits;
  // These are biased exponents, so values run from 2^-26, below half of the smallest half
  // subnormal (2^-24), up to 2^16, where halves overflow. Both ends of the half range are thus
  // crossed.
  std::uniform_int_distribution<std::uint32_t> half_range_exponent(127 - 26, 127 + 16);
  std::uniform_int_distribution<std::uint32_t> mantissa(0, 0x7FFFFF);
  std::uniform_int_distribution<std::uint32_t> coin(0, 1);
  constexpr std::size_t kRandomCount = 1'000'003;  // not a multiple of the 8-lane batches
  while (values.size() < kRandomCount) {
    // Uniform bit patterns reach NaNs and extremes; most of the rest lands
    // where halves are finite, with ties forced in a quarter of those.
    std::uint32_t bits = any_bits(random);
    if (values.size() % 4 != 0) {
      bits = (coin(random) << 31) | (half_range_exponent(random) << 23) | mantissa(random);
      // A normal half keeps 10 of the 23 mantissa bits, so 13 are dropped. Clearing the low 12 and
      // setting bit 12 leaves 0x1000, exactly half of the 0x2000 step, which forces a tie as in
      // 0x3F801000.
      if (values.size() % 4 == 1) bits = (bits & ~0xFFFu) | 0x1000u;
    }
    values.push_back(from_bits(bits));
  }
  return values;
}

// The floats travel as raw bytes in host order, while the script reads little-endian ones, so the
// comparison relies on a little-endian host.
std::vector<std::uint16_t> numpy_reference(const std::vector<float>& values) {
  std::string input(values.size() * sizeof(float), '\0');
  std::memcpy(input.data(), values.data(), input.size());
  // Debian's interpreter, which carries Debian's python3-numpy.
  const auto result = tavik_foundation::testing::run_process(
      {tavik_foundation::testing::kPython3, "-c", kNumpyReference}, {.standard_input = input});
  // ASSERT_TRUE cannot be used in a function that returns a value. A failed run is reported here,
  // and the caller's size check stops the test if output is missing.
  EXPECT_TRUE(result.succeeded()) << result.start_error << result.standard_error;
  std::vector<std::uint16_t> halves(result.standard_output.size() / 2);
  for (std::size_t i = 0; i < halves.size(); ++i) {
    // Joins the low byte and the high byte, so 00 3C gives 0x3C00. The casts to unsigned char
    // matter where char is signed: 0x80 would otherwise extend to 0xFF80 and spoil the high byte.
    halves[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(result.standard_output[2 * i]) |
                                           static_cast<unsigned char>(result.standard_output[2 * i + 1]) << 8);
  }
  return halves;
}

TEST(ColorLut, HalvesEqualNumpyFloat16AfterClamp) {
  const std::vector<float> values = conversion_inputs();
  const std::vector<std::uint16_t> expected = numpy_reference(values);
  ASSERT_EQ(expected.size(), values.size());

  // Three bytes of earlier data show that the halves are appended, not written from the start, and
  // that an odd byte offset works.
  const std::vector<std::byte> prefix = {std::byte{0xAB}, std::byte{0xCD}, std::byte{0xEF}};
  std::vector<std::byte> bytes = prefix;
  append_lut_halves(values, bytes);
  ASSERT_EQ(bytes.size(), prefix.size() + 2 * values.size());
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), bytes.begin())) << "earlier upload data was changed";

  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < values.size() && mismatches < 10; ++i) {
    const auto appended = static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[prefix.size() + 2 * i]) |
                                                     std::to_integer<unsigned>(bytes[prefix.size() + 2 * i + 1]) << 8);
    const std::uint16_t single = lut_half_bits(values[i]);
    const std::uint16_t portable = tavik_foundation::detail::half_from_float_portable(values[i]);
    // The portable conversion does not clamp, so the test does: a magnitude above 0x7C00 is a NaN
    // of either sign, and exactly 0x7C00 is positive infinity. 0xFC00 passes through unchanged.
    const auto clamped_portable = ((portable & 0x7FFF) > 0x7C00 || portable == 0x7C00) ? kLutHalfMax : portable;
    if (appended != expected[i] || single != expected[i] || clamped_portable != expected[i]) {
      ++mismatches;
      ADD_FAILURE() << fmt::format(
          "f32 bits {:#010x}: numpy {:#06x}, appended {:#06x}, single {:#06x}, portable {:#06x}",
          std::bit_cast<std::uint32_t>(values[i]), expected[i], appended, single, clamped_portable);
    }
  }
}

}  // namespace
