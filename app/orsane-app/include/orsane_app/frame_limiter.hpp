#pragma once
// Frame pacing and the frame time shown to the user, both driven by the frame
// function on the render thread once per frame. `FrameLimiter` turns a maximum
// frame rate into the sleep at the end of a frame, keeping a fixed cadence of
// deadlines; `ScreenActivity` tells an idle screen from one in use, which
// sets the screens' rate; `LiveFrameTime` averages the last 20 frame durations and restarts
// whenever the limit changes. Neither allocates after construction; neither is
// shared between threads.

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace orsane_app {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;

class FrameLimiter {
 public:
  // A finite rate above 0 while enabled sets the interval 1 / rate seconds
  // (to the nearest nanosecond), restarting the cadence when there was no
  // limit before; anything else (disabled, 0, negative, infinite, NaN, or an
  // interval too long for a duration) removes the limit and keeps the deadline.
  void set_max_fps(bool enabled, double frames_per_second);

  // How long to sleep before the next frame; zero without a limit or when the
  // frame ran past its deadline (lost time is not caught up later).
  Duration wait(Instant now);

  std::optional<Duration> interval() const { return interval_; }

 private:
  std::optional<Duration> interval_;
  std::optional<Instant> next_deadline_;
};

// Whether the screens are idle: no change has come for `kScreenIdleAfter`.
// The caller reports each frame whether anything changed that a screen
// answers (an input event, the game input, the screen shown, the window's
// size); the first frame counts as a change.
class ScreenActivity {
 public:
  static constexpr Duration kScreenIdleAfter = std::chrono::seconds(2);

  void note_frame(bool changed, Instant now);
  bool idle(Instant now) const;

 private:
  std::optional<Instant> last_change_;
};

class LiveFrameTime {
 public:
  static constexpr std::size_t kSamples = 20;

  // Records one frame under the limiter's current interval. A changed limit
  // clears the history instead of recording: the average then shows the new
  // interval, or keeps its last value when the limit went away.
  void update(Duration frame_time, std::optional<Duration> limit);

  Duration average() const { return average_; }
  std::size_t sample_count() const { return count_; }

 private:
  std::array<Duration, kSamples> samples_{};  // ring; `first_` is the oldest
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  Duration average_{0};
  std::optional<Duration> last_limit_;
};

}  // namespace orsane_app
