// The limiter's cadence and the live frame time on a fake clock.
#include <gtest/gtest.h>

#include <limits>

#include "orsane_app/frame_limiter.hpp"

namespace orsane_app {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const Instant kStart = Instant() + std::chrono::hours(1);
constexpr nanoseconds k60 = nanoseconds(16'666'667);

TEST(FrameLimiter, KeepsAFixedCadenceOfDeadlines) {
  // Each step: when the frame ended (after kStart), the expected sleep.
  struct Step {
    nanoseconds now;
    nanoseconds expected;
  };
  FrameLimiter limiter;
  limiter.set_max_fps(true, 60.0);
  const Step steps[] = {
      {nanoseconds(0), k60},                         // first limited frame: a whole interval
      {k60 - milliseconds(5), milliseconds(5)},      // 5 ms early: sleep 5 ms, deadline moves by one interval
      {2 * k60 - milliseconds(1), milliseconds(1)},  // the cadence kept its phase
      {3 * k60 + milliseconds(3), nanoseconds(0)},   // 3 ms late: no sleep, deadline = now + interval
      {4 * k60 + milliseconds(3) - milliseconds(2), milliseconds(2)},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(limiter.wait(kStart + step.now), step.expected) << step.now.count();
  }
}

TEST(FrameLimiter, RatesThatMeanNoLimit) {
  const double rates[] = {0.0, -30.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                          1e-300};
  for (const double rate : rates) {
    FrameLimiter limiter;
    limiter.set_max_fps(true, rate);
    EXPECT_FALSE(limiter.interval()) << rate;
    EXPECT_EQ(limiter.wait(kStart), nanoseconds(0)) << rate;
    EXPECT_EQ(limiter.wait(kStart + milliseconds(1)), nanoseconds(0)) << rate;
  }
  FrameLimiter disabled;
  disabled.set_max_fps(false, 60.0);
  EXPECT_EQ(disabled.wait(kStart), nanoseconds(0));
}

TEST(FrameLimiter, SwitchingOffAndOnRestartsTheCadenceButARateChangeDoesNot) {
  FrameLimiter limiter;
  limiter.set_max_fps(true, 60.0);
  EXPECT_EQ(limiter.wait(kStart), k60);
  limiter.set_max_fps(false, 60.0);
  EXPECT_EQ(limiter.wait(kStart + milliseconds(1)), nanoseconds(0));
  limiter.set_max_fps(true, 60.0);
  EXPECT_EQ(limiter.wait(kStart + milliseconds(2)), k60);

  // 60 → 30 while limited: the old deadline (2 ms + 1/60 s) still applies, the new interval after it.
  limiter.set_max_fps(true, 30.0);
  EXPECT_EQ(*limiter.interval(), nanoseconds(33'333'333));
  EXPECT_EQ(limiter.wait(kStart + milliseconds(12)), k60 - milliseconds(10));
  EXPECT_EQ(limiter.wait(kStart + milliseconds(2) + k60), nanoseconds(33'333'333));
}

TEST(ScreenActivity, AScreenIsIdleOnlyAfterTwoSecondsWithoutAChange) {
  const Instant start{std::chrono::seconds(100)};
  const auto at = [&](int milliseconds) { return start + std::chrono::milliseconds(milliseconds); };
  ScreenActivity activity;
  EXPECT_FALSE(activity.idle(start)) << "no frame yet";
  // The first frame counts as a change, whatever it reports.
  activity.note_frame(false, start);
  const struct {
    int milliseconds;
    bool changed;
    bool idle;
  } frames[] = {
      {1000, false, false}, {1999, false, false}, {2000, false, true}, {5000, false, true},
      {5500, true, false},  {7499, false, false}, {7500, false, true}, {7600, true, false},
  };
  for (const auto& f : frames) {
    activity.note_frame(f.changed, at(f.milliseconds));
    EXPECT_EQ(activity.idle(at(f.milliseconds)), f.idle) << f.milliseconds << " ms";
  }
}

TEST(LiveFrameTime, AveragesTheLast20FramesAndRestartsOnALimitChange) {
  LiveFrameTime live;
  EXPECT_EQ(live.average(), nanoseconds(0));
  // 25 frames of 1..25 ms: the average covers 6..25 ms.
  for (int i = 1; i <= 25; ++i) live.update(milliseconds(i), std::nullopt);
  EXPECT_EQ(live.sample_count(), 20u);
  EXPECT_EQ(live.average(), nanoseconds(15'500'000));

  // A limit switched on: samples cleared, the interval shown, the frame not recorded.
  live.update(milliseconds(99), k60);
  EXPECT_EQ(live.sample_count(), 0u);
  EXPECT_EQ(live.average(), k60);
  // 60 → 30 shows 33.333333 ms until a measured frame comes.
  live.update(milliseconds(99), nanoseconds(33'333'333));
  EXPECT_EQ(live.average(), nanoseconds(33'333'333));
  live.update(milliseconds(30), nanoseconds(33'333'333));
  EXPECT_EQ(live.average(), milliseconds(30));
  // Switching off clears the samples and keeps showing the last average.
  live.update(milliseconds(5), std::nullopt);
  EXPECT_EQ(live.sample_count(), 0u);
  EXPECT_EQ(live.average(), milliseconds(30));
  live.update(nanoseconds(3), std::nullopt);
  live.update(nanoseconds(4), std::nullopt);
  EXPECT_EQ(live.average(), nanoseconds(3));  // 7 / 2 with the nanosecond remainder dropped
}

}  // namespace
}  // namespace orsane_app
