#pragma once
// Arithmetic on the run's durations (whole seconds and nanoseconds below one
// second). A sum whose seconds overflow is a broken invariant.

#include <cstdint>

#include <orsane_highscore_api/record_json.hpp>
#include <tavik_foundation/panic.hpp>

namespace orsane_benchmark::durations {

using Duration = orsane_highscore_api::record_json::Duration;

inline constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

inline bool before(const Duration& a, const Duration& b) {
  return a.secs != b.secs ? a.secs < b.secs : a.nanos < b.nanos;
}

inline bool is_zero(const Duration& d) { return d.secs == 0 && d.nanos == 0; }

inline Duration from_nanoseconds(std::uint64_t ns) {
  return {ns / kNanosPerSecond, static_cast<std::uint32_t>(ns % kNanosPerSecond)};
}

// End minus start, or zero when the end comes first.
inline Duration elapsed(const Duration& start, const Duration& end) {
  if (before(end, start)) return {};
  if (end.nanos >= start.nanos) return {end.secs - start.secs, end.nanos - start.nanos};
  return {end.secs - start.secs - 1, static_cast<std::uint32_t>(kNanosPerSecond + end.nanos - start.nanos)};
}

inline Duration add(const Duration& a, const Duration& b) {
  std::uint64_t secs = 0;
  TAVIK_ASSERT(!__builtin_add_overflow(a.secs, b.secs, &secs), "overflow when adding durations");
  std::uint64_t nanos = std::uint64_t{a.nanos} + b.nanos;
  if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    TAVIK_ASSERT(!__builtin_add_overflow(secs, std::uint64_t{1}, &secs), "overflow when adding durations");
  }
  return {secs, static_cast<std::uint32_t>(nanos)};
}

// Seconds divided, their remainder carried into the nanoseconds, nanoseconds divided.
inline Duration divide(const Duration& d, std::uint64_t divisor) {
  TAVIK_ASSERT(divisor != 0, "a duration divided by zero");
  const std::uint64_t secs = d.secs / divisor;
  const std::uint64_t carry = d.secs - secs * divisor;
  __extension__ using Wide = unsigned __int128;
  const auto extra = static_cast<std::uint64_t>(static_cast<Wide>(carry) * kNanosPerSecond / divisor);
  const std::uint64_t nanos = d.nanos / divisor + extra;
  return {secs + nanos / kNanosPerSecond, static_cast<std::uint32_t>(nanos % kNanosPerSecond)};
}

}  // namespace orsane_benchmark::durations
