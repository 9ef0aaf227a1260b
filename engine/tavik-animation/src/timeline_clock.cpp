/*
 * Advances timeline clocks and decides from them how much sampling and skinning a frame needs.
 * advance_clock moves the time, or a whole frame count from which the time is derived, and then
 * wraps or clamps it. span_sample_time maps the times inside a static range to one value, so
 * needs_sample can find them equal and skip the work. skin_action chooses the skinning step from
 * frame numbers.
 */
#include "tavik_animation/timeline_clock.hpp"

#include <algorithm>
#include <cmath>

#include "tavik_foundation/panic.hpp"

namespace tavik_animation {

// Casting a NaN or an out-of-range double to an integer is undefined, so those cases are answered
// first.
std::int64_t saturating_frame(double frames) {
  const double rounded = std::round(frames);
  if (std::isnan(rounded)) return 0;
  // This literal becomes 2^63 as a double, the first value that does not fit, hence >= and not >.
  if (rounded >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // Addition overflows only when both operands have the same sign, so the sign of b tells the
    // direction.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

}  // namespace

void advance_clock(TimelineClock& clock, float dt, float time_scale, std::optional<float> duration) {
  if (clock.fixed_frame) {
    FixedFrame& fixed = *clock.fixed_frame;
    const float step = clock.speed * time_scale;
    // A hold lasts for one call: the frame stays and the flag is cleared, so the next call steps
    // again.
    if (clock.hold_frame) {
      clock.hold_frame = false;
    } else {
      TAVIK_ASSERT(step - std::trunc(step) == 0.0f, "fixed-frame timelines require an integer frame speed");
      fixed.frame = saturating_add(fixed.frame, saturating_frame(step));
    }
    clock.time = static_cast<float>(static_cast<double>(fixed.frame) / fixed.frame_rate);
  } else {
    clock.time += dt * clock.speed * time_scale;
  }
  // Written as a negated comparison so that a NaN time also becomes zero.
  if (!(clock.time > 0.0f)) clock.time = 0.0f;
  if (duration) {
    if (clock.loop_animation) {
      clock.time = std::fmod(clock.time, *duration);
    } else if (!std::isnan(*duration)) {
      clock.time = std::min(clock.time, *duration);
    }
  }
  // Wrapping or clamping may have moved the time, so the frame is derived again; otherwise the
  // next step would go on from the old position.
  if (clock.fixed_frame) {
    clock.fixed_frame->frame =
        saturating_frame(static_cast<double>(clock.time) * static_cast<double>(clock.fixed_frame->frame_rate));
  }
}

float span_sample_time(float time, std::span<const tavik_model_streamer::TimeRange> static_ranges) {
  if (static_ranges.empty()) return time;
  // The last span starting at or before `time` (the first when none does).
  auto it = std::upper_bound(static_ranges.begin(), static_ranges.end(), time,
                             [](float t, const tavik_model_streamer::TimeRange& r) { return t < r.start; });
  if (it != static_ranges.begin()) --it;
  // In a static span from 1 to 2, times 1.2 and 1.9 both give 2; a time in a gap is returned as it
  // is.
  return it->start <= time && time <= it->end ? it->end : time;
}

bool needs_sample(bool skipping_allowed, std::optional<float> last_sample_time, float sample_time) {
  if (!skipping_allowed || !last_sample_time) return true;
  return sample_time != *last_sample_time;
}

SkinAction skin_action(const SkinFrame& timeline, bool initialised) {
  const bool running = timeline.frame < timeline.pause_frame;
  const bool sampled_now = timeline.needs_sample && running;
  if (!initialised) return SkinAction::SkinAndCopyToOther;
  if (sampled_now) return SkinAction::Skin;
  // A sample taken at frame 10 makes frame 11 a hold copy if nothing new is sampled, and frame 12
  // does nothing.
  const bool hold = timeline.pause_frame == timeline.frame ||
                    (!timeline.needs_sample && timeline.sampled_at && *timeline.sampled_at + 1 == timeline.frame);
  return hold ? SkinAction::HoldCopy : SkinAction::None;
}

}  // namespace tavik_animation
