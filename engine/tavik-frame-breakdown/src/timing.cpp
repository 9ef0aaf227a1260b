/*
 * Implements the duration arithmetic and text the views build on. Durations stay normalised, with
 * nanoseconds below one second, and both the comparisons and the carry in operator+ depend on
 * that. Timestamps enter through elapsed, which clamps backward intervals to zero; command buffer,
 * frame and marker times are all derived from it. Overflow saturates at kLargest instead of
 * wrapping.
 */
#include "tavik_frame_breakdown/timing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik_frame_breakdown {
namespace {

constexpr Nanoseconds128 kNanosPerSecond = 1'000'000'000u;
// The largest normalised Duration: the maximum seconds plus 999,999,999 ns. It fits easily in 128
// bits.
constexpr Nanoseconds128 kLargest =
    static_cast<Nanoseconds128>(std::numeric_limits<std::uint64_t>::max()) * kNanosPerSecond + (kNanosPerSecond - 1);

// {fmt} on g++ 12 has no 128-bit integers.
std::string decimal(Nanoseconds128 value) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// `value` in units of 1/1000 of the shown unit, written with three decimals.
std::string thousandths(Nanoseconds128 value, std::string_view unit) {
  return fmt::format("{}.{:03}{}", decimal(value / 1000), static_cast<unsigned>(value % 1000), unit);
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

}  // namespace

Duration Duration::from_nanoseconds(Nanoseconds128 total) {
  total = std::min(total, kLargest);
  return Duration{static_cast<std::uint64_t>(total / kNanosPerSecond),
                  static_cast<std::uint32_t>(total % kNanosPerSecond)};
}

Duration Duration::from_seconds(double seconds) {
  // Written as a negated comparison so that NaN, which fails every comparison, also returns zero.
  if (!(seconds > 0.0)) return {};
  // Long double keeps the product exact enough that only the final rounding
  // (to nearest, ties to even: the default mode) decides.
  const long double nanos = std::nearbyintl(static_cast<long double>(seconds) * 1e9L);
  // Must precede the integer casts below: converting a floating value beyond the target's range is
  // undefined.
  if (nanos >= static_cast<long double>(kLargest)) return from_nanoseconds(kLargest);
  const long double whole_seconds = std::floor(nanos / 1e9L);
  return Duration{static_cast<std::uint64_t>(whole_seconds), static_cast<std::uint32_t>(nanos - whole_seconds * 1e9L)};
}

Duration operator+(Duration a, Duration b) {
  // Field by field with a carry: a sum is taken for every row of every table each frame.
  std::uint32_t nanoseconds = a.nanoseconds + b.nanoseconds;  // both below 10^9: no wrap
  std::uint64_t carry = 0;
  // For example 0.7 s + 0.6 s gives 1,300,000,000 ns, which becomes 300,000,000 ns and a carry of
  // one second.
  if (nanoseconds >= 1'000'000'000u) nanoseconds -= 1'000'000'000u, carry = 1;
  std::uint64_t seconds = 0;
  // Both additions are checked because the carry alone can overflow when the seconds already sum
  // to the maximum.
  if (__builtin_add_overflow(a.seconds, b.seconds, &seconds) || __builtin_add_overflow(seconds, carry, &seconds)) {
    return Duration::from_nanoseconds(kLargest);
  }
  return Duration{seconds, nanoseconds};
}

Duration elapsed(GpuTimestamp start, GpuTimestamp end) {
  if (end.nanoseconds >= kNanosPerSecond || start.nanoseconds >= kNanosPerSecond) {
    // Not normalised by its back end: take the exact difference.
    const Nanoseconds128 from = static_cast<Nanoseconds128>(start.seconds) * kNanosPerSecond + start.nanoseconds;
    const Nanoseconds128 to = static_cast<Nanoseconds128>(end.seconds) * kNanosPerSecond + end.nanoseconds;
    return to > from ? Duration::from_nanoseconds(to - from) : Duration{};
  }
  if (end <= start) return {};
  if (end.nanoseconds >= start.nanoseconds)
    return Duration{end.seconds - start.seconds, end.nanoseconds - start.nanoseconds};
  // Borrows one second: from 1 s 800,000,000 ns to 3 s 200,000,000 ns gives 3 - 1 - 1 = 1 s and
  // 400,000,000 ns.
  return Duration{end.seconds - start.seconds - 1, end.nanoseconds + 1'000'000'000u - start.nanoseconds};
}

// Trusts the list order and does not search for the earliest or latest time; gaps between markers
// count towards the result.
Duration command_buffer_time(std::span<const MarkerTiming> markers) {
  if (markers.empty()) return {};
  return elapsed(markers.front().start, markers.back().end);
}

Duration frame_time(std::span<const CommandBufferProfilingResult> results) {
  const auto holds_markers = [](const CommandBufferProfilingResult& r) { return !r.gpu_scopes.empty(); };
  const auto first = std::find_if(results.begin(), results.end(), holds_markers);
  if (first == results.end()) return {};
  // Cannot come up empty, since the forward search already found a buffer with markers; it may be
  // the same one.
  const auto last = std::find_if(results.rbegin(), results.rend(), holds_markers);
  return elapsed(first->gpu_scopes.front().start, last->gpu_scopes.back().end);
}

MarkerTotals marker_totals(std::span<const MarkerTiming> markers) {
  MarkerTotals totals;
  // A key seen for the first time starts from a zero Duration.
  for (const MarkerTiming& timing : markers) totals[timing.name_key] += marker_duration(timing);
  return totals;
}

std::string duration_text(Duration duration) {
  const Nanoseconds128 nanos = duration.total_nanoseconds();
  // The divisor turns nanoseconds into thousandths of the unit, and adding half of it first rounds
  // half up. In the next branch 16,666,667 ns becomes 16,667, shown as "16.667ms". The two
  // smallest units need no rounding.
  if (nanos >= kNanosPerSecond) return thousandths((nanos + 500'000) / 1'000'000, "s");
  if (nanos >= 1'000'000) return thousandths((nanos + 500) / 1'000, "ms");
  if (nanos >= 1'000) return thousandths(nanos, "\u00b5s");
  return thousandths(nanos * 1000, "ns");
}

std::string fit_to_characters(std::string_view text, std::size_t count) {
  std::size_t characters = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    if (!is_continuation_byte(text[end])) {
      // Stops only at the start of a further character, so the last one kept retains its
      // continuation bytes: "aéb" cut to 2 gives "aé", three bytes long.
      if (characters == count) break;
      ++characters;
    }
    ++end;
  }
  std::string fitted(text.substr(0, end));
  // Cannot wrap, because the loop never counts past the limit.
  fitted.append(count - characters, ' ');
  return fitted;
}

std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool marker_matches_search(std::string_view name, std::string_view search) {
  if (search.empty()) return true;
  return ascii_lowercase(name).find(ascii_lowercase(search)) != std::string::npos;
}

SeriesStatistics series_statistics(const History& history) {
  // Guards both front() and the division by the sample count.
  if (history.empty()) return {};
  SeriesStatistics statistics{history.front(), history.front(), {}};
  double sum_seconds = 0.0;
  for (const Duration& sample : history) {
    statistics.minimum = std::min(statistics.minimum, sample);
    statistics.maximum = std::max(statistics.maximum, sample);
    sum_seconds += sample.as_seconds();
  }
  // Only the average passes through floating point; minimum and maximum are exact samples.
  statistics.average = Duration::from_seconds(sum_seconds / static_cast<double>(history.size()));
  return statistics;
}

}  // namespace tavik_frame_breakdown
