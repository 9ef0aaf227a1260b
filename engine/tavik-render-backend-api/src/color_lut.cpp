#include "tavik_render_backend_api/color_lut.hpp"

#include <bit>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVIK_HAS_F16C_PATH 1
#else
#define TAVIK_HAS_F16C_PATH 0
#endif

namespace tavik_render_backend_api {
namespace {

using tavik_render_backend_api_types::MustQuerySupportFormat;

constexpr std::uint16_t kHalfPositiveInfinity = 0x7C00;

std::uint16_t clamp_half(std::uint16_t half) {
  const bool is_nan = (half & 0x7FFF) > kHalfPositiveInfinity;
  return (is_nan || half == kHalfPositiveInfinity) ? kLutHalfMax : half;
}

// Rounds `mantissa >> shift` to nearest, ties to even; `shift` is at least 1.
std::uint32_t shift_right_rounded(std::uint32_t mantissa, std::uint32_t shift) {
  const std::uint32_t quotient = mantissa >> shift;
  const std::uint32_t remainder = mantissa & ((1u << shift) - 1);
  const std::uint32_t halfway = 1u << (shift - 1);
  const bool round_up = remainder > halfway || (remainder == halfway && (quotient & 1u) != 0);
  return quotient + (round_up ? 1u : 0u);
}

#if TAVIK_HAS_F16C_PATH
__attribute__((target("f16c"))) std::uint16_t hardware_half_bits(float value) {
  return static_cast<std::uint16_t>(_cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT));
}

__attribute__((target("avx,f16c"))) void hardware_halves(const float* values, std::uint16_t* halves) {
  const __m128i packed = _mm256_cvtps_ph(_mm256_loadu_ps(values), _MM_FROUND_TO_NEAREST_INT);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), packed);
}
#endif

void append_le16(std::uint16_t half, std::vector<std::byte>& bytes) {
  bytes.push_back(static_cast<std::byte>(half & 0xFF));
  bytes.push_back(static_cast<std::byte>(half >> 8));
}

}  // namespace

std::string_view lut_bit_depth_name(LutBitDepth bit_depth) {
  switch (bit_depth) {
    case LutBitDepth::I8: return "I8";
    case LutBitDepth::I10: return "I10";
    case LutBitDepth::I12: return "I12";
    case LutBitDepth::I16: return "I16";
    case LutBitDepth::F16: return "F16";
    case LutBitDepth::F32: return "F32";
  }
  return "?";
}

std::string UnsupportedLutBitDepth::message() const { return fmt::format("Bit depth not supported {}", bit_depth); }

std::expected<TextureFormat, UnsupportedLutBitDepth> lut_texture_format(bool three_dimensional, LutBitDepth bit_depth) {
  if (!three_dimensional) return TextureFormat::must_query_support(MustQuerySupportFormat::R32Sfloat);
  switch (bit_depth) {
    case LutBitDepth::F16: return TextureFormat::R16g16b16a16Sfloat;
    case LutBitDepth::F32: return TextureFormat::must_query_support(MustQuerySupportFormat::R32g32b32a32Sfloat);
    case LutBitDepth::I8:
    case LutBitDepth::I10:
    case LutBitDepth::I12:
    case LutBitDepth::I16: break;
  }
  return std::unexpected(UnsupportedLutBitDepth{bit_depth});
}

namespace detail {

std::uint16_t lut_half_bits_portable(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
  const std::uint32_t magnitude = bits & 0x7FFFFFFF;
  const std::uint32_t exponent = magnitude >> 23;
  const std::uint32_t mantissa = magnitude & 0x7FFFFF;

  constexpr std::uint32_t kF32Infinity = 0x7F800000;
  // 65520: halfway between the largest half and the next power of two; it and
  // everything above round to infinity.
  constexpr std::uint32_t kF32HalfOverflow = 0x477FF000;
  constexpr std::uint32_t kF32SmallestNormalHalfExponent = 127 - 14;

  std::uint16_t half = 0;
  if (magnitude > kF32Infinity) {
    half = 0x7E00;  // quiet NaN; the clamp replaces it anyway
  } else if (magnitude >= kF32HalfOverflow) {
    half = kHalfPositiveInfinity;
  } else if (exponent >= kF32SmallestNormalHalfExponent) {
    // Rebias the exponent; a carry out of the mantissa rightly bumps the exponent.
    const std::uint32_t unrounded = ((exponent - kF32SmallestNormalHalfExponent + 1) << 23) | mantissa;
    half = static_cast<std::uint16_t>(shift_right_rounded(unrounded, 13));
  } else if (exponent > 0) {
    // A half subnormal counts units of 2^-24; the value is (1.mantissa) * 2^(exponent - 127).
    const std::uint32_t shift = 126 - exponent;
    if (shift < 25) half = static_cast<std::uint16_t>(shift_right_rounded(mantissa | 0x800000, shift));
  }
  // f32 subnormals are far below half a unit of the smallest half subnormal: zero.
  return static_cast<std::uint16_t>(sign | half);
}

bool has_hardware_half_conversion() {
#if TAVIK_HAS_F16C_PATH
  static const bool supported = __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c");
  return supported;
#else
  return false;
#endif
}

}  // namespace detail

std::uint16_t lut_half_bits(float value) {
#if TAVIK_HAS_F16C_PATH
  if (detail::has_hardware_half_conversion()) return clamp_half(hardware_half_bits(value));
#endif
  return clamp_half(detail::lut_half_bits_portable(value));
}

void append_lut_halves(std::span<const float> values, std::vector<std::byte>& bytes) {
  bytes.reserve(bytes.size() + values.size() * sizeof(std::uint16_t));
  std::size_t next = 0;
#if TAVIK_HAS_F16C_PATH
  if (detail::has_hardware_half_conversion()) {
    constexpr std::size_t kLanes = 8;
    std::uint16_t halves[kLanes];
    for (; next + kLanes <= values.size(); next += kLanes) {
      hardware_halves(values.data() + next, halves);
      for (const std::uint16_t half : halves) append_le16(clamp_half(half), bytes);
    }
  }
#endif
  for (; next < values.size(); ++next) append_le16(lut_half_bits(values[next]), bytes);
}

}  // namespace tavik_render_backend_api
