#pragma once
// The time arithmetic every frame breakdown view shares: non-negative
// durations between GPU timestamps, the command buffer and frame times of one
// frame's profiling results, per-marker totals, and the duration text all views
// write ("16.667ms"). Plain values and pure functions; any thread.

#include <tavik_render_backend_api/profiling.hpp>
#include <tavik_render_backend_api_types/profiling.hpp>

#include <compare>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavik_frame_breakdown {

// The GPU timing of one named marker of a command buffer; `name_key` is the
// marker's key in the marker-name interner.
using MarkerTiming = tavik_render_backend_api_types::GpuTimingEntry;
using MarkerKey = std::uint32_t;
using CommandBufferProfilingResult = tavik_render_backend_api_types::CommandBufferProfilingResult;
using GpuTimestamp = tavik_render_backend_api_types::GpuTimestamp;
using MarkerNameInterner = tavik_render_backend_api::ScopeNameInterner;

__extension__ typedef unsigned __int128 Nanoseconds128;

// Whole seconds plus nanoseconds below one second; never negative. Sums
// saturate at the largest value instead of wrapping.
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  static Duration from_nanoseconds(Nanoseconds128 total);
  Nanoseconds128 total_nanoseconds() const {
    return static_cast<Nanoseconds128>(seconds) * 1'000'000'000u + nanoseconds;
  }
  double as_seconds() const { return static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9; }
  double as_milliseconds() const { return as_seconds() * 1000.0; }
  // Rounded to the nearest nanosecond, ties to even; negative and NaN give zero.
  static Duration from_seconds(double seconds);

  friend Duration operator+(Duration a, Duration b);
  Duration& operator+=(Duration other) { return *this = *this + other; }
  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

// `end` minus `start`, zero when `end` is earlier.
Duration elapsed(GpuTimestamp start, GpuTimestamp end);
inline Duration marker_duration(const MarkerTiming& timing) { return elapsed(timing.start, timing.end); }

// From the first marker's start to the last marker's end; zero without markers.
Duration command_buffer_time(std::span<const MarkerTiming> markers);

// From the first marker of the first command buffer that holds markers to the
// last marker of the last one that does; zero when no command buffer holds any.
// Command buffers without markers (an empty upload, a present) neither start
// nor end the frame.
Duration frame_time(std::span<const CommandBufferProfilingResult> results);

// The sum of the marker durations of every timing of one command buffer, per marker.
using MarkerTotals = std::unordered_map<MarkerKey, Duration>;
MarkerTotals marker_totals(std::span<const MarkerTiming> markers);

// One unit, exactly three decimals, the unit picked from the unrounded value:
// "s" from one second, "ms" from 1,000,000 ns, "µs" from 1,000 ns, else "ns".
// Rounding is half up and may carry into the integer part (999,999,600 ns is
// "1000.000ms").
std::string duration_text(Duration duration);

// The first `count` characters (code points) of UTF-8 `text`, padded with
// blanks to `count` characters when shorter.
std::string fit_to_characters(std::string_view text, std::size_t count);

// ASCII-only lower-casing ("A" to "Z"); every other byte is kept.
std::string ascii_lowercase(std::string_view text);

// Whether `name`, lower-cased in ASCII, contains the lower-cased `search` as a
// contiguous substring; an empty search matches every name.
bool marker_matches_search(std::string_view name, std::string_view search);

// The newest samples of a series, oldest first.
using History = std::deque<Duration>;

// Minimum, maximum and average (the mean of the samples as f64 seconds, back
// to the nearest nanosecond); all zero when the history is empty.
struct SeriesStatistics {
  Duration minimum;
  Duration maximum;
  Duration average;
};
SeriesStatistics series_statistics(const History& history);

}  // namespace tavik_frame_breakdown
