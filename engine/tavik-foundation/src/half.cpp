#include "tavik_foundation/half.hpp"

#include <bit>

#include "tavik_foundation/panic.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVIK_HAS_F16C_PATH 1
#else
#define TAVIK_HAS_F16C_PATH 0
#endif

namespace tavik_foundation {
namespace {

constexpr std::uint16_t kHalfInfinity = 0x7C00;
constexpr std::uint16_t kHalfQuietBit = 0x0200;
constexpr std::uint32_t kFloatInfinity = 0x7F800000;
// 65520: halfway between the largest half and the next power of two; it and
// everything above round to infinity.
constexpr std::uint32_t kFloatHalfOverflow = 0x477FF000;
constexpr std::uint32_t kSmallestNormalHalfExponent = 127 - 14;

// Rounds `mantissa >> shift` to nearest, ties to even; `shift` is at least 1.
std::uint32_t shift_right_rounded(std::uint32_t mantissa, std::uint32_t shift) {
  const std::uint32_t quotient = mantissa >> shift;
  const std::uint32_t remainder = mantissa & ((1u << shift) - 1);
  const std::uint32_t halfway = 1u << (shift - 1);
  const bool round_up = remainder > halfway || (remainder == halfway && (quotient & 1u) != 0);
  return quotient + (round_up ? 1u : 0u);
}

#if TAVIK_HAS_F16C_PATH
__attribute__((target("avx,f16c"))) void hardware_halves(const float* values, std::uint16_t* halves) {
  const __m128i packed = _mm256_cvtps_ph(_mm256_loadu_ps(values), _MM_FROUND_TO_NEAREST_INT);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), packed);
}
#endif

}  // namespace

namespace detail {

std::uint16_t half_from_float_portable(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
  const std::uint32_t magnitude = bits & 0x7FFFFFFF;
  const std::uint32_t exponent = magnitude >> 23;
  const std::uint32_t mantissa = magnitude & 0x7FFFFF;

  std::uint16_t half = 0;
  if (magnitude > kFloatInfinity) {
    // The top payload bits survive and the quiet bit is set, as F16C does.
    half = static_cast<std::uint16_t>(kHalfInfinity | kHalfQuietBit | (mantissa >> 13));
  } else if (magnitude >= kFloatHalfOverflow) {
    half = kHalfInfinity;
  } else if (exponent >= kSmallestNormalHalfExponent) {
    // Rebias the exponent; a carry out of the mantissa rightly bumps the exponent.
    const std::uint32_t unrounded = ((exponent - kSmallestNormalHalfExponent + 1) << 23) | mantissa;
    half = static_cast<std::uint16_t>(shift_right_rounded(unrounded, 13));
  } else if (exponent > 0) {
    // A half subnormal counts units of 2^-24; the value is (1.mantissa) * 2^(exponent - 127).
    const std::uint32_t shift = 126 - exponent;
    if (shift < 25) half = static_cast<std::uint16_t>(shift_right_rounded(mantissa | 0x800000, shift));
  }
  // Float subnormals are far below half a unit of the smallest half subnormal: zero.
  return static_cast<std::uint16_t>(sign | half);
}

float float_from_half_portable(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1F;
  std::uint32_t mantissa = half & 0x3FF;
  if (exponent == 0x1F && mantissa == 0) return std::bit_cast<float>(sign | kFloatInfinity);
  // A NaN comes out quiet with its payload, as F16C gives it.
  if (exponent == 0x1F) return std::bit_cast<float>(sign | kFloatInfinity | 0x400000 | (mantissa << 13));
  if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
  if (mantissa == 0) return std::bit_cast<float>(sign);
  // Normalise the subnormal: shift until the hidden bit appears.
  std::uint32_t float_exponent = 113;
  while ((mantissa & 0x400) == 0) {
    mantissa <<= 1;
    --float_exponent;
  }
  return std::bit_cast<float>(sign | (float_exponent << 23) | ((mantissa & 0x3FF) << 13));
}

bool has_hardware_half_conversion() {
#if TAVIK_HAS_F16C_PATH
  static const bool supported = __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c");
  return supported;
#else
  return false;
#endif
}

#if TAVIK_HAS_F16C_PATH
__attribute__((target("f16c"))) std::uint16_t half_from_float_hardware(float value) {
  return static_cast<std::uint16_t>(_cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT));
}

__attribute__((target("f16c"))) float float_from_half_hardware(std::uint16_t half) { return _cvtsh_ss(half); }
#else
std::uint16_t half_from_float_hardware(float) { tavik_panic("this processor has no half-conversion instructions"); }
float float_from_half_hardware(std::uint16_t) { tavik_panic("this processor has no half-conversion instructions"); }
#endif

}  // namespace detail

std::uint16_t half_from_float(float value) {
  if (detail::has_hardware_half_conversion()) return detail::half_from_float_hardware(value);
  return detail::half_from_float_portable(value);
}

float float_from_half(std::uint16_t half) {
  if (detail::has_hardware_half_conversion()) return detail::float_from_half_hardware(half);
  return detail::float_from_half_portable(half);
}

void halves_from_floats(std::span<const float> values, std::span<std::uint16_t> halves) {
  TAVIK_ASSERT(values.size() == halves.size(), "halves_from_floats: {} values for {} halves", values.size(),
               halves.size());
  std::size_t next = 0;
#if TAVIK_HAS_F16C_PATH
  if (detail::has_hardware_half_conversion()) {
    constexpr std::size_t kLanes = 8;
    for (; next + kLanes <= values.size(); next += kLanes) hardware_halves(values.data() + next, halves.data() + next);
  }
#endif
  for (; next < values.size(); ++next) halves[next] = half_from_float(values[next]);
}

}  // namespace tavik_foundation

#undef TAVIK_HAS_F16C_PATH
