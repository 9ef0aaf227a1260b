/*
 * Turns a frame rate limit into a frame interval and stores it in the pacing state, where an empty
 * interval means no cap.
 */
#include "orsane_frame/frame_rate_cap.hpp"

#include <cmath>
#include <limits>

namespace orsane_frame {

std::optional<std::chrono::nanoseconds> frame_interval(bool enabled, double frames_per_second) {
  if (!enabled || !std::isfinite(frames_per_second) || frames_per_second <= 0.0) return std::nullopt;
  // Rounded to whole nanoseconds: 60 frames per second give 16666667.
  const double nanoseconds = std::round(1e9 / frames_per_second);
  // Also refuses an infinite quotient of a subnormal rate.
  if (!(nanoseconds < static_cast<double>(std::numeric_limits<std::chrono::nanoseconds::rep>::max()))) {
    return std::nullopt;
  }
  return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(nanoseconds));
}

void set_frame_rate_cap(FramePacing& pacing, bool enabled, double frames_per_second) {
  const std::optional<std::chrono::nanoseconds> interval = frame_interval(enabled, frames_per_second);
  // Only switching from uncapped to capped drops the old deadline; changing the rate of an active
  // cap keeps it.
  if (!pacing.interval && interval) pacing.deadline.reset();
  pacing.interval = interval;
}

}  // namespace orsane_frame
