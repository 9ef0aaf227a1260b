#pragma once
// The clock of one animation timeline and the per-frame decisions the
// animation composer takes from it: how far the clock runs this frame, which
// time it samples, whether the pose must be sampled again, and what each
// skinned mesh of the timeline gets. Plain functions of their inputs, called
// on the render thread by the composer.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "tavik_model_streamer/animation_database.hpp"

namespace tavik_animation {

struct FixedFrame {
  std::int64_t frame = 0;
  // Frames per second.
  float frame_rate = 0;
};

struct TimelineClock {
  // Absent for a free-running clock.
  std::optional<FixedFrame> fixed_frame{};
  // Seconds.
  float time = 0;
  float speed = 1;
  // Skips the first fixed-frame advance, then clears itself.
  bool hold_frame = false;
  bool loop_animation = true;
};

// round(seconds × rate) as a frame number: NaN gives 0, values past the
// signed 64-bit range its bounds.
std::int64_t saturating_frame(double frames);

// Runs the clock by `dt` seconds at `time_scale`. `duration` is the
// animation's when it has loaded: the time then loops or clamps to it; while
// it streams the time only stays non-negative. A fixed-frame step must be a
// whole number of frames: otherwise the program stops with "fixed-frame
// timelines require an integer frame speed".
void advance_clock(TimelineClock& clock, float dt, float time_scale, std::optional<float> duration);

// The time to sample at `time`: inside a span where nothing moves (bounds
// included) that span's end, so that every time in it gives the same sample.
float span_sample_time(float time, std::span<const tavik_model_streamer::TimeRange> static_ranges);

// Whether the pose is sampled again: always, unless skipping is allowed and
// the previous sample used the same time.
bool needs_sample(bool skipping_allowed, std::optional<float> last_sample_time, float sample_time);

// The skinned output written in `frame`; the other slot keeps the previous pose.
inline std::uint32_t skinning_output_slot(std::uint64_t frame) { return static_cast<std::uint32_t>((frame & 1) ^ 1); }

// What a filled skinned mesh gets this frame.
enum class SkinAction : std::uint8_t {
  // Nothing to do: the pose in both slots is still current.
  None,
  // Skin into this frame's slot.
  Skin,
  // The first skinning: skin, then copy this frame's slot into the other so
  // both slots hold the first pose.
  SkinAndCopyToOther,
  // The pose stopped changing: copy the other slot (the latest pose) into
  // this frame's slot, so the frame after reads it too.
  HoldCopy,
};

// `pause_frame` is the frame from which the timeline stops (the largest value
// when it runs on); `sampled_at` the frame of its latest sample.
struct SkinFrame {
  std::uint64_t frame = 0;
  std::uint64_t pause_frame = std::numeric_limits<std::uint64_t>::max();
  bool needs_sample = false;
  std::optional<std::uint64_t> sampled_at{};
};
SkinAction skin_action(const SkinFrame& timeline, bool initialised);

}  // namespace tavik_animation
