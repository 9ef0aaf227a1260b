#pragma once
// Per-frame CPU time of marked functions. A marked function opens a time scope
// (see `TAVIK_CPU_MARKER` in cpu_marker.hpp); when the scope ends, its duration
// is appended to the process-wide table under the marker's id. The table keeps
// the frame in progress and the frame that ended at the last
// `cpu_marker::new_frame`, which the benchmark runner reads.
//
// Thread safety: scopes end on any thread; the table sits behind one
// reader-writer lock (writers for a single map update or the frame swap,
// readers for the finished frame).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavik_profiler/profiler.hpp"

namespace tavik_cpu_marker::cpu_profiler {

// The marker's identity is its profiler scope id.
using MarkerId = tavik_profiler::ScopeId;

struct MarkerEntry {
  // One per completed scope, in completion order: nanoseconds truncated to
  // their low 32 bits (a run of 4.29 s or more wraps).
  std::vector<std::uint32_t> samples;
  // The untruncated sum of the samples' durations, in nanoseconds.
  std::uint64_t total = 0;
  bool excluded_from_back_end_time = true;
};

using FrameTable = std::unordered_map<MarkerId, MarkerEntry>;

// Registers a marking site with the profiler; the same site gives the same id.
MarkerId register_marker(std::string_view name, std::string_view file, std::uint32_t line);

// The scope of one run of a marked function; records its duration when it ends.
class TimeScope {
 public:
  // Opens the profiler scope first (only while the profiler records), then
  // takes the start instant, so the profiler's own cost is not measured.
  TimeScope(MarkerId marker, bool excluded_from_back_end_time);
  ~TimeScope();
  TimeScope(const TimeScope&) = delete;
  TimeScope& operator=(const TimeScope&) = delete;

  MarkerId marker() const { return marker_; }

 private:
  std::optional<tavik_profiler::ScopeHandle> profiler_scope_;
  std::chrono::steady_clock::time_point start_;
  MarkerId marker_;
  bool excluded_from_back_end_time_;
};

// `excluded_from_back_end_time` is false only for the render back ends'
// recording, submission and presentation markers.
inline TimeScope time_scope(MarkerId marker, bool excluded_from_back_end_time) {
  return TimeScope(marker, excluded_from_back_end_time);
}

// Adds one sample to the marker's entry of the frame in progress, creating the
// entry (with this flag) on the marker's first sample of the frame. A negative
// duration counts as zero.
void record_duration(MarkerId marker, bool excluded_from_back_end_time, std::chrono::nanoseconds duration);

// Calls `reader` with the finished frame's table, under the read lock: keep it
// short and do not mark or start a frame from inside it.
void read_previous_frame(const std::function<void(const FrameTable&)>& reader);
// Copies, for callers that need the tables beyond the lock.
FrameTable previous_frame();
FrameTable current_frame();

}  // namespace tavik_cpu_marker::cpu_profiler
