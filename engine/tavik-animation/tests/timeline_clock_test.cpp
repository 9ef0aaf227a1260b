// A timeline's clock over a few frames: looping and clamping, fixed-frame
// stepping, sample times inside spans where nothing moves, and what a skinned
// mesh of the timeline gets each frame.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tavik_animation/timeline_clock.hpp"

namespace tavik_animation {
namespace {

using tavik_model_streamer::TimeRange;

// The clock is taken by value, so the caller's clock stays as it was and every run starts from the
// same state. Each entry is the time after a step; the starting time is not in the result.
std::vector<float> run(TimelineClock clock, float dt, float scale, std::optional<float> duration, int frames) {
  std::vector<float> times;
  for (int i = 0; i < frames; ++i) {
    advance_clock(clock, dt, scale, duration);
    times.push_back(clock.time);
  }
  return times;
}

TEST(TimelineClock, FreeRunningLoopsClampsAndStaysNonNegative) {
  struct Case {
    const char* name;
    float speed;
    float scale;
    bool loop;
    std::optional<float> duration;
    std::vector<float> times;
  };
  // The steps are 0.5 seconds long, so speed 2 adds 1.0 per step. The looped row goes to 1.0, then
  // 2.0 wraps at 1.5 to 0.5, then exactly 1.5 wraps to 0.0 instead of resting on the end. An
  // absent or NaN duration gives no end to wrap or clamp to, so the time runs on.
  const std::vector<Case> cases{
      {"looped", 2.0f, 1.0f, true, 1.5f, {1.0f, 0.5f, 0.0f}},
      {"clamped", 2.0f, 1.0f, false, 1.5f, {1.0f, 1.5f, 1.5f}},
      {"time scale", 1.0f, 2.0f, false, 1.5f, {1.0f, 1.5f, 1.5f}},
      {"backwards", -1.0f, 1.0f, false, 1.5f, {0.0f, 0.0f, 0.0f}},
      {"still streaming", 2.0f, 1.0f, true, std::nullopt, {1.0f, 2.0f, 3.0f}},
      {"NaN duration keeps the time", 2.0f, 1.0f, false, NAN, {1.0f, 2.0f, 3.0f}},
  };
  for (const Case& c : cases) {
    const TimelineClock clock{.time = 0.0f, .speed = c.speed, .loop_animation = c.loop};
    // Exact comparison works here because all these times and steps are multiples of 0.5, which a
    // float holds without rounding.
    EXPECT_EQ(run(clock, 0.5f, c.scale, c.duration, 3), c.times) << c.name;
  }
}

TEST(TimelineClock, FixedFrameStepsWholeFramesAndHoldsItsFirstFrame) {
  struct Case {
    const char* name;
    float speed;
    bool hold;
    std::vector<std::int64_t> frames;
  };
  // Speed counts frames per update here, not a rate: 0.1 seconds at 30 frames a second would be 3
  // frames, yet speed 2 moves 2. The held row spends its first update on frame 0, and the
  // backwards row stops at 0 instead of going negative.
  for (const Case& c :
       {Case{"two frames per update", 2.0f, false, {2, 4, 6}}, Case{"held first", 2.0f, true, {0, 2, 4}},
        Case{"backwards to zero", -3.0f, false, {0, 0, 0}}}) {
    TimelineClock clock{.fixed_frame = FixedFrame{0, 30.0f}, .speed = c.speed, .hold_frame = c.hold};
    std::vector<std::int64_t> frames;
    for (int i = 0; i < 3; ++i) {
      advance_clock(clock, 0.1f, 1.0f, 10.0f);
      frames.push_back(clock.fixed_frame->frame);
      EXPECT_FLOAT_EQ(clock.time, static_cast<float>(clock.fixed_frame->frame) / 30.0f) << c.name;
    }
    EXPECT_EQ(frames, c.frames) << c.name;
    EXPECT_FALSE(clock.hold_frame) << c.name;
  }
  // Looping brings the frame number back with the time: 29 + 2 frames of a one-second clip.
  TimelineClock looped{.fixed_frame = FixedFrame{29, 30.0f}, .speed = 2.0f};
  // A zero time step still advances the frame, since only the speed decides the step: 29 + 2 = 31,
  // and a one-second clip has 30 frames, so it lands on 1.
  advance_clock(looped, 0.0f, 1.0f, 1.0f);
  EXPECT_EQ(looped.fixed_frame->frame, 1);
}

TEST(TimelineClockDeathTest, AFractionalFixedFrameStepStops) {
  TimelineClock clock{.fixed_frame = FixedFrame{0, 30.0f}, .speed = 1.5f};
  EXPECT_DEATH(advance_clock(clock, 0.1f, 1.0f, 10.0f), "fixed-frame timelines require an integer frame speed");
  // A held first frame only clears the hold, so nothing stops yet.
  TimelineClock held{.fixed_frame = FixedFrame{0, 30.0f}, .speed = 1.5f, .hold_frame = true};
  // This runs in the test process itself, so the cleared hold is still there for the next check.
  // An EXPECT_DEATH statement runs in a child process and leaves this clock unchanged.
  advance_clock(held, 0.1f, 1.0f, 10.0f);
  EXPECT_EQ(held.fixed_frame->frame, 0);
  EXPECT_DEATH(advance_clock(held, 0.1f, 1.0f, 10.0f), "fixed-frame timelines require an integer frame speed");
}

// A double outside the 64-bit range has no defined result in a plain cast, so the ends are pinned
// here along with NaN. Halves round away from zero, not to the nearest even number: 2.5 gives 3
// and -2.5 gives -3.
TEST(TimelineClock, SaturatingFrames) {
  EXPECT_EQ(saturating_frame(NAN), 0);
  EXPECT_EQ(saturating_frame(1e30), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_frame(-1e30), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturating_frame(2.5), 3);
  EXPECT_EQ(saturating_frame(-2.5), -3);
}

TEST(TimelineClock, OneSamplePerSpanWhereNothingMoves) {
  const std::vector<TimeRange> spans{{0.2f, 0.4f}, {0.6f, 0.6f}, {0.8f, 1.0f}};
  struct Case {
    float time;
    float sample;
  };
  // Both ends belong to a span, so 0.2, 0.3 and 0.4 all sample at 0.4. The zero-length span at 0.6
  // maps to itself, and times between or after the spans pass through unchanged.
  for (const Case& c : {Case{0.0f, 0.0f}, Case{0.2f, 0.4f}, Case{0.3f, 0.4f}, Case{0.4f, 0.4f}, Case{0.5f, 0.5f},
                        Case{0.6f, 0.6f}, Case{0.7f, 0.7f}, Case{0.9f, 1.0f}, Case{1.2f, 1.2f}}) {
    EXPECT_EQ(span_sample_time(c.time, spans), c.sample) << c.time;
  }
  EXPECT_EQ(span_sample_time(0.3f, {}), 0.3f);

  // A clock running through the first span samples once at its end, then
  // not again until it leaves the span.
  std::optional<float> last;
  std::vector<float> sampled;
  for (const float time : {0.1f, 0.25f, 0.3f, 0.35f, 0.4f, 0.45f}) {
    const float sample = span_sample_time(time, spans);
    // With no last sample, 0.1 is taken. Then 0.25 maps to 0.4 and is taken, while 0.3, 0.35 and
    // 0.4 map to the same 0.4 and are skipped until 0.45.
    if (needs_sample(true, last, sample)) {
      sampled.push_back(sample);
      last = sample;
    }
  }
  EXPECT_EQ(sampled, (std::vector<float>{0.1f, 0.4f, 0.45f}));
  EXPECT_TRUE(needs_sample(false, 0.4f, 0.4f)) << "without skipping every frame samples";
}

TEST(TimelineClock, SkinActionsOverPausesAndStillPoses) {
  // The largest frame number stands for a pause that never comes, so rows using it count as
  // running.
  constexpr std::uint64_t kRuns = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    SkinFrame timeline;
    bool initialised;
    SkinAction action;
  };
  const std::vector<Case> cases{
      {"first skinning fills both slots", {10, kRuns, false, 9}, false, SkinAction::SkinAndCopyToOther},
      {"first skinning while paused", {10, 3, false, 9}, false, SkinAction::SkinAndCopyToOther},
      {"a new sample skins", {10, kRuns, true, 9}, true, SkinAction::Skin},
      {"the pause starts this frame", {10, 10, true, 9}, true, SkinAction::HoldCopy},
      {"paused since earlier", {10, 8, true, 7}, true, SkinAction::None},
      {"pose stopped changing last frame", {10, kRuns, false, 9}, true, SkinAction::HoldCopy},
      {"pose still for longer", {10, kRuns, false, 7}, true, SkinAction::None},
  };
  for (const Case& c : cases) EXPECT_EQ(skin_action(c.timeline, c.initialised), c.action) << c.name;
  // Consecutive frames write to different slots, which is why a pose that has just stopped
  // changing needs one HoldCopy frame before None.
  EXPECT_EQ(skinning_output_slot(10), 1u);
  EXPECT_EQ(skinning_output_slot(11), 0u);
}

}  // namespace
}  // namespace tavik_animation
