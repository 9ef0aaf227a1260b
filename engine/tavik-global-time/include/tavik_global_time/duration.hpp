#pragma once
// The duration type of the frame clock and its debugging text. Durations are
// whole nanoseconds; the text is what warnings and debug views print, e.g.
// "16.6ms", "1.000000001s", "100ns". Pure functions, callable from any thread.

#include <chrono>
#include <cstdint>
#include <string>

namespace tavik_global_time {

using Duration = std::chrono::nanoseconds;

// A decimal number with the largest unit of s, ms, µs and ns that keeps the
// integer part non-zero, every significant digit and no trailing zeros.
// `nanoseconds` of a second or more carry into the seconds.
std::string duration_debug_text(std::uint64_t seconds, std::uint32_t nanoseconds);

// The same for a `Duration`; a negative one gets a leading "-".
std::string duration_debug_text(Duration duration);

}  // namespace tavik_global_time
