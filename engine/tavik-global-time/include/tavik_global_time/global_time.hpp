#pragma once
// The application's frame clock. The frame function owns one `GlobalTime`,
// advances it once per frame with `update`, and lends it read-only to whatever
// animates or simulates during that frame: the frame's time step, the run's
// elapsed time and, with `TRACK_TIMINGS`, the averaged CPU and GPU frame times.
// A fixed frame time, when given, replaces every measured time.
//
// Not thread-safe: one owner updates it; readers borrow it within the frame.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavik_global_time/duration.hpp"
#include "tavik_render_backend_api_types/profiling.hpp"

namespace tavik_global_time {

enum class GlobalTimeTrackingFlags : std::uint32_t {
  NONE = 0,
  TRACK_TIMINGS = 1u << 0,  // keep CPU and GPU frame-time histories
};

constexpr GlobalTimeTrackingFlags operator|(GlobalTimeTrackingFlags a, GlobalTimeTrackingFlags b) {
  return static_cast<GlobalTimeTrackingFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr bool contains(GlobalTimeTrackingFlags set, GlobalTimeTrackingFlags flag) {
  return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(flag)) == static_cast<std::uint32_t>(flag);
}

// The last `kMaxLen` frame times of one quantity, and their mean.
class FrameTimeHistory {
 public:
  static constexpr std::size_t kMaxLen = 20;

  // Drops the oldest entry when full, then recomputes the mean.
  void push(Duration frame_time);

  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  // Oldest first.
  std::vector<Duration> entries() const;
  std::optional<Duration> newest() const;
  // Absent until the first push; rounded to the nearest nanosecond.
  std::optional<Duration> mean() const { return mean_; }

 private:
  std::array<Duration, kMaxLen> ring_{};
  std::size_t oldest_ = 0;
  std::size_t len_ = 0;
  std::optional<Duration> mean_;
};

using Instant = std::chrono::steady_clock::time_point;
// The monotonic clock the instance reads; tests pass a fake one.
using MonotonicClock = std::function<Instant()>;

inline Instant steady_clock_now() { return std::chrono::steady_clock::now(); }

class GlobalTime {
 public:
  using CommandBufferProfilingResult = tavik_render_backend_api_types::CommandBufferProfilingResult;

  // With `TRACK_TIMINGS` both histories start empty; without it there are none
  // and the timing queries are programming errors. A negative fixed frame time
  // is a programming error.
  GlobalTime(std::optional<Duration> fixed_frame_time, GlobalTimeTrackingFlags flags,
             MonotonicClock clock = steady_clock_now);

  // Once per frame, before the frame's simulation. `command_buffer_profiling_results`
  // are the results of a finished frame in command-buffer order, or nullopt when
  // none came back; only the first scope of the first result and the last scope
  // of the last result are read.
  void update(std::optional<std::span<const CommandBufferProfilingResult>> command_buffer_profiling_results);

  // The current frame's time step: zero until two updates have happened.
  Duration delta_time() const;
  // Time since the first update (the fixed frame time times the update count
  // when a fixed frame time is set).
  Duration elapsed() const;
  // The mean GPU frame time (absent until one was measured) and the mean CPU
  // frame time. Requires `TRACK_TIMINGS`.
  std::pair<std::optional<Duration>, Duration> gpu_frame_time() const;
  // 1/60 s over the newest GPU frame time; 1.0 before any was measured or when
  // the newest is zero (a frame without timings).
  // Requires `TRACK_TIMINGS`.
  float target_frame_time_over_frame_time() const;

  std::uint32_t frame_count() const { return frame_count_; }
  // The fixed frame time in force; none: measured time.
  std::optional<Duration> fixed_frame_time() const { return fixed_frame_time_; }
  // Switches between a fixed frame time and measured time from the next query
  // on (a benchmark run may ask for a fixed step of its own). A negative fixed
  // frame time is a programming error.
  void set_fixed_frame_time(std::optional<Duration> fixed_frame_time);
  // Null without `TRACK_TIMINGS`.
  const FrameTimeHistory* cpu_history() const { return cpu_history_ ? &*cpu_history_ : nullptr; }
  const FrameTimeHistory* gpu_history() const { return gpu_history_ ? &*gpu_history_ : nullptr; }

 private:
  void record_gpu_frame_time(std::span<const CommandBufferProfilingResult> results);

  std::optional<FrameTimeHistory> cpu_history_;
  std::optional<FrameTimeHistory> gpu_history_;
  std::optional<Duration> fixed_frame_time_;
  std::optional<Instant> start_;
  std::optional<Instant> current_;
  std::optional<Instant> previous_;
  std::uint32_t frame_count_ = 0;
  MonotonicClock clock_;
};

}  // namespace tavik_global_time
