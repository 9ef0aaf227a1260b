/*
 * Formats a duration as short decimal text by choosing one unit and writing the rest as a fraction
 * of it. The signed overload splits its magnitude into seconds and nanoseconds and hands them to
 * the unsigned one, which normalises the pair, picks the unit and passes both parts to a shared
 * digit writer. No state is kept between calls.
 */
#include "tavik_global_time/duration.hpp"

#include <fmt/format.h>

#include <limits>

namespace tavik_global_time {
namespace {

constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// `fraction` < 10 * `first_digit_divisor`; writes its digits until nothing
// significant is left, so no trailing zero is ever written.
void append_decimal(std::string& out, std::uint64_t integer, std::uint32_t fraction, std::uint32_t first_digit_divisor,
                    std::string_view unit) {
  out += fmt::format("{}", integer);
  if (fraction > 0) {
    out += '.';
    // For 1'500 ns the caller passes integer 1, fraction 500 and divisor 100: one pass writes 5,
    // leaves 0 and ends the loop.
    for (std::uint32_t divisor = first_digit_divisor; fraction > 0 && divisor > 0; divisor /= 10) {
      out += static_cast<char>('0' + fraction / divisor);
      fraction %= divisor;
    }
  }
  out += unit;
}

}  // namespace

std::string duration_debug_text(std::uint64_t seconds, std::uint32_t nanoseconds) {
  const std::uint64_t carry = nanoseconds / kNanosPerSecond;
  nanoseconds %= kNanosPerSecond;
  // Saturates on overflow, because a wrapped sum would print an enormous duration as a tiny one.
  seconds = seconds > std::numeric_limits<std::uint64_t>::max() - carry ? std::numeric_limits<std::uint64_t>::max()
                                                                        : seconds + carry;
  std::string out;
  if (seconds > 0) {
    append_decimal(out, seconds, nanoseconds, 100'000'000, "s");
  } else if (nanoseconds >= 1'000'000) {
    // The divisor is a tenth of the unit in nanoseconds, so leading zeros of the fraction are
    // kept.
    append_decimal(out, nanoseconds / 1'000'000, nanoseconds % 1'000'000, 100'000, "ms");
  } else if (nanoseconds >= 1'000) {
    append_decimal(out, nanoseconds / 1'000, nanoseconds % 1'000, 100, "\u00b5s");
  } else {
    append_decimal(out, nanoseconds, 0, 1, "ns");
  }
  return out;
}

std::string duration_debug_text(Duration duration) {
  const auto count = duration.count();
  // Negating through unsigned keeps the most negative count representable.
  const std::uint64_t magnitude =
      count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  std::string text =
      duration_debug_text(magnitude / kNanosPerSecond, static_cast<std::uint32_t>(magnitude % kNanosPerSecond));
  return count < 0 ? "-" + text : text;
}

}  // namespace tavik_global_time
