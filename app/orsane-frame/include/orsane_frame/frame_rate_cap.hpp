#pragma once
// Frame pacing by a frame-rate cap: the record the frame function keeps and
// the one operation that turns a cap into the time one frame should take.
// The frame function waits out `interval` from `deadline` between frames; a
// frame limiter's `set_max_fps` is this same operation on its own record.

#include <chrono>
#include <optional>

namespace orsane_frame {

struct FramePacing {
  // Time one frame should take; absent: no cap.
  std::optional<std::chrono::nanoseconds> interval;
  // Reference the next interval is measured from; kept by the frame function.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// The interval of `frames_per_second`, absent for a disabled cap, a rate that
// is not a finite positive number, or an interval too long to represent.
std::optional<std::chrono::nanoseconds> frame_interval(bool enabled, double frames_per_second);

// Replaces the interval; going from no cap to a cap clears the deadline, so
// the first capped frame is not held back by a stale one.
void set_frame_rate_cap(FramePacing& pacing, bool enabled, double frames_per_second);

}  // namespace orsane_frame
