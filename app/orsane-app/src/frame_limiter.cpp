/*
 * Paces frames against a deadline and keeps small timing records beside it. The limiter turns a
 * frame rate into an interval; its wait method returns how long the caller should still sleep and
 * moves the deadline on, without sleeping itself. The other types note when the screen last
 * changed and average recent frame times.
 */
#include "orsane_app/frame_limiter.hpp"

#include <cmath>
#include <limits>

#include "tavik_foundation/panic.hpp"

namespace orsane_app {
namespace {

Instant checked_add(Instant instant, Duration duration) {
  const auto since_epoch = instant.time_since_epoch().count();
  TAVIK_ASSERT(since_epoch <= std::numeric_limits<Duration::rep>::max() - duration.count(),
               "overflow when adding duration to instant");
  return instant + duration;
}

std::optional<Duration> interval_of(double frames_per_second) {
  if (!std::isfinite(frames_per_second) || frames_per_second <= 0.0) return std::nullopt;
  const double nanoseconds = std::round(1e9 / frames_per_second);
  // A rate so small that its interval leaves the duration's range means no limit.
  if (!(nanoseconds < static_cast<double>(std::numeric_limits<Duration::rep>::max()))) return std::nullopt;
  return Duration(static_cast<Duration::rep>(nanoseconds));
}

}  // namespace

void FrameLimiter::set_max_fps(bool enabled, double frames_per_second) {
  const std::optional<Duration> interval = enabled ? interval_of(frames_per_second) : std::nullopt;
  // Only going from no limit to a limit drops the old deadline; a change from one rate to another
  // keeps the pending one.
  if (interval && !interval_) next_deadline_.reset();
  interval_ = interval;
}

Duration FrameLimiter::wait(Instant now) {
  if (!interval_) return Duration::zero();
  if (!next_deadline_) {
    next_deadline_ = checked_add(now, *interval_);
    return *interval_;
  }
  const Instant deadline = *next_deadline_;
  if (now < deadline) {
    next_deadline_ = checked_add(deadline, *interval_);
    return deadline - now;
  }
  // A late frame restarts the pace from now, so lost time is not caught up. With an interval of 10
  // and a deadline of 100, a call at 93 returns 7 and sets 110, while a call at 104 returns 0 and
  // sets 114.
  next_deadline_ = checked_add(now, *interval_);
  return Duration::zero();
}

void ScreenActivity::note_frame(bool changed, Instant now) {
  if (changed || !last_change_) last_change_ = now;
}

bool ScreenActivity::idle(Instant now) const { return last_change_ && now - *last_change_ >= kScreenIdleAfter; }

void LiveFrameTime::update(Duration frame_time, std::optional<Duration> limit) {
  if (limit != last_limit_) {
    // A changed limit empties the ring and drops this sample, which was timed across the change.
    last_limit_ = limit;
    first_ = 0;
    count_ = 0;
    if (limit) average_ = *limit;
    return;
  }
  if (count_ == kSamples) {
    // Once the ring is full, first_ marks the oldest sample, which is overwritten.
    samples_[first_] = frame_time;
    first_ = (first_ + 1) % kSamples;
  } else {
    samples_[(first_ + count_) % kSamples] = frame_time;
    ++count_;
  }
  Duration sum{0};
  for (std::size_t i = 0; i < count_; ++i) {
    const Duration sample = samples_[(first_ + i) % kSamples];
    TAVIK_ASSERT(sum.count() <= std::numeric_limits<Duration::rep>::max() - sample.count(),
                 "overflow in Duration::new");
    sum += sample;
  }
  average_ = sum / static_cast<Duration::rep>(count_);
}

}  // namespace orsane_app
