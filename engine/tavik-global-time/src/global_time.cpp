/*
 * Keeps a frame clock from three instants (first, previous and current update) plus two optional
 * ring buffers of CPU and GPU frame times. Each update reads the clock once, shifts the instants
 * and feeds the histories; the queries then derive their answers from that state, and only the
 * measured elapsed time reads the clock again. A fixed frame time is applied when a query runs,
 * not when data is recorded, so measuring continues underneath it.
 */
#include "tavik_global_time/global_time.hpp"

#include <cmath>
#include <limits>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_global_time {
namespace {

constexpr std::string_view kLogTarget = "tavik_global_time";
constexpr double kTargetFrameSeconds = 0.016666666666666666;
constexpr std::int64_t kGlobalNanosPerSecond = 1'000'000'000;

using tavik_render_backend_api_types::GpuTimestamp;

// The clock may step backwards (or a fake one may); a frame never lasts less than zero.
Duration elapsed_between(Instant from, Instant to) {
  return to > from ? std::chrono::duration_cast<Duration>(to - from) : Duration::zero();
}

double to_seconds(Duration d) {
  // Whole seconds and the remainder are converted separately because each fits a double exactly,
  // while a large nanosecond count might not.
  return static_cast<double>(d.count() / kGlobalNanosPerSecond) +
         static_cast<double>(d.count() % kGlobalNanosPerSecond) / static_cast<double>(kGlobalNanosPerSecond);
}

// Nullopt when the timestamp lies beyond the nanosecond range of a `Duration`.
std::optional<std::int64_t> to_nanoseconds(GpuTimestamp t) {
  std::int64_t whole = 0;
  std::int64_t total = 0;
  // The order matters: the range check keeps the cast from turning negative, and the addition
  // reads `whole` only after the multiplication succeeded.
  if (t.seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      __builtin_mul_overflow(static_cast<std::int64_t>(t.seconds), kGlobalNanosPerSecond, &whole) ||
      __builtin_add_overflow(whole, static_cast<std::int64_t>(t.nanoseconds), &total)) {
    return std::nullopt;
  }
  return total;
}

}  // namespace

void FrameTimeHistory::push(Duration frame_time) {
  // Dropping the oldest entry frees the slot written next: with `oldest_` 0 and `len_` 20 they
  // become 1 and 19, and (1 + 19) % 20 is slot 0 again.
  if (len_ == kMaxLen) {
    oldest_ = (oldest_ + 1) % kMaxLen;
    --len_;
  }
  ring_[(oldest_ + len_) % kMaxLen] = frame_time;
  ++len_;

  // Seconds and nanoseconds are summed apart so that no set of 20 entries can
  // overflow the sum.
  std::uint64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  for (std::size_t i = 0; i < len_; ++i) {
    const auto count = ring_[(oldest_ + i) % kMaxLen].count();
    seconds += static_cast<std::uint64_t>(count / kGlobalNanosPerSecond);
    nanoseconds += count % kGlobalNanosPerSecond;
  }
  const double sum_seconds =
      static_cast<double>(seconds) + static_cast<double>(nanoseconds) / static_cast<double>(kGlobalNanosPerSecond);
  // `len_` is at least 1 here, since the new entry is already counted, so the division is defined.
  const double mean_seconds = sum_seconds / static_cast<double>(static_cast<float>(len_));
  mean_ = Duration(std::llround(mean_seconds * static_cast<double>(kGlobalNanosPerSecond)));
}

std::vector<Duration> FrameTimeHistory::entries() const {
  std::vector<Duration> out;
  out.reserve(len_);
  for (std::size_t i = 0; i < len_; ++i) out.push_back(ring_[(oldest_ + i) % kMaxLen]);
  return out;
}

std::optional<Duration> FrameTimeHistory::newest() const {
  // Without this return the index below would underflow on an empty ring and yield a slot that was
  // never pushed.
  if (len_ == 0) return std::nullopt;
  return ring_[(oldest_ + len_ - 1) % kMaxLen];
}

GlobalTime::GlobalTime(std::optional<Duration> fixed_frame_time, GlobalTimeTrackingFlags flags, MonotonicClock clock)
    : fixed_frame_time_(fixed_frame_time), clock_(std::move(clock)) {
  TAVIK_ASSERT(!fixed_frame_time || *fixed_frame_time >= Duration::zero(), "the fixed frame time must not be negative");
  // Checks the member, because the parameter has already been moved from.
  TAVIK_ASSERT(static_cast<bool>(clock_), "GlobalTime needs a clock");
  if (contains(flags, GlobalTimeTrackingFlags::TRACK_TIMINGS)) {
    cpu_history_.emplace();
    gpu_history_.emplace();
  }
}

void GlobalTime::update(std::optional<std::span<const CommandBufferProfilingResult>> command_buffer_profiling_results) {
  const Instant now = clock_();
  ++frame_count_;  // unsigned: wraps
  if (!start_) start_ = now;
  // Must run before `current_` is overwritten, as it still holds the previous update's instant.
  // The first update has no predecessor and pushes nothing.
  if (cpu_history_ && current_) cpu_history_->push(elapsed_between(*current_, now));
  previous_ = current_;
  current_ = now;

  if (command_buffer_profiling_results && gpu_history_) record_gpu_frame_time(*command_buffer_profiling_results);
}

void GlobalTime::record_gpu_frame_time(std::span<const CommandBufferProfilingResult> results) {
  GpuTimestamp begin;
  GpuTimestamp end;
  // Each end is filled independently; an end without scopes keeps the default timestamp, so an
  // empty list records a zero frame.
  if (!results.empty() && !results.front().gpu_scopes.empty()) begin = results.front().gpu_scopes.front().start;
  if (!results.empty() && !results.back().gpu_scopes.empty()) end = results.back().gpu_scopes.back().end;

  const auto begin_ns = to_nanoseconds(begin);
  const auto end_ns = to_nanoseconds(end);
  // A rejected pair leaves the history and its mean untouched. The warning formats the raw
  // timestamps, which can exceed what a `Duration` holds.
  if (!begin_ns || !end_ns || *end_ns < *begin_ns) {
    TAVIK_WARN(kLogTarget, "Overflow when calculating frame time `{} - {}`",
               duration_debug_text(end.seconds, end.nanoseconds),
               duration_debug_text(begin.seconds, begin.nanoseconds));
    return;
  }
  gpu_history_->push(Duration(*end_ns - *begin_ns));
}

void GlobalTime::set_fixed_frame_time(std::optional<Duration> fixed_frame_time) {
  TAVIK_ASSERT(!fixed_frame_time || *fixed_frame_time >= Duration::zero(), "the fixed frame time must not be negative");
  // Instants and histories are left alone, so clearing the fixed time returns to measurements that
  // include the frames updated meanwhile.
  fixed_frame_time_ = fixed_frame_time;
}

Duration GlobalTime::delta_time() const {
  if (fixed_frame_time_) return *fixed_frame_time_;
  if (!current_) return Duration::zero();
  if (previous_) return elapsed_between(*previous_, *current_);
  // Reached after exactly one update, when `start_` equals `current_` and the result is zero.
  return elapsed_between(*start_, *current_);
}

Duration GlobalTime::elapsed() const {
  if (fixed_frame_time_) {
    std::int64_t product = 0;
    // The product uses the full update count, including updates made before the fixed time was
    // set: 20 ms after three updates gives 60 ms.
    if (__builtin_mul_overflow(fixed_frame_time_->count(), static_cast<std::int64_t>(frame_count_), &product)) {
      tavik_panic("overflow when multiplying duration by scalar");
    }
    return Duration(product);
  }
  if (!start_) return Duration::zero();
  return elapsed_between(*start_, clock_());
}

std::pair<std::optional<Duration>, Duration> GlobalTime::gpu_frame_time() const {
  if (!cpu_history_ || !gpu_history_) {
    tavik_panic(
        "GlobalTime must be created with the GlobalTimeTrackingFlags::TRACK_TIMINGS flag for gpu_frame_time to be "
        "valid");
  }
  // Checked before the fixed frame time is considered, so the warning also appears when a fixed
  // time supplies the answer.
  if (gpu_history_->empty()) {
    TAVIK_WARN(kLogTarget,
               "No data about GPU timings could be found. Make sure you call GlobalTime::update with "
               "command_buffer_profiling_results being Some");
  }
  if (fixed_frame_time_) return {*fixed_frame_time_, *fixed_frame_time_};
  return {gpu_history_->mean(), cpu_history_->mean().value_or(Duration::zero())};
}

float GlobalTime::target_frame_time_over_frame_time() const {
  if (!gpu_history_) {
    tavik_panic(
        "GlobalTime must be created with the GlobalTimeTrackingFlags::TRACK_TIMINGS flag for "
        "target_frame_time_over_frame_time to be valid");
  }
  // A zero frame time stands for a frame without GPU timings (an empty result
  // list); it says nothing about speed, so it counts like no measurement rather
  // than an infinite ratio.
  const auto newest = gpu_history_->newest();
  // The fallback equals the numerator, which makes the ratio exactly 1. A newest GPU time of
  // 8'333'333 ns gives about 2, meaning the frame took half the target. This reads the measured
  // history even while a fixed frame time is set.
  const double frame_seconds = newest && *newest > Duration::zero() ? to_seconds(*newest) : kTargetFrameSeconds;
  return static_cast<float>(kTargetFrameSeconds / frame_seconds);
}

}  // namespace tavik_global_time
