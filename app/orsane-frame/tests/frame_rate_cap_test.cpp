#include <gtest/gtest.h>

#include <limits>

#include "orsane_frame/frame_rate_cap.hpp"

namespace orsane_frame {
namespace {

using namespace std::chrono_literals;

TEST(FrameRateCap, IntervalOfACap) {
  struct Case {
    bool enabled;
    double fps;
    std::optional<std::chrono::nanoseconds> interval;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {true, 60.0, 16'666'667ns},
      {true, 10.0, 100ms},
      {true, 0.5, 2s},
      {false, 60.0, std::nullopt},
      {true, 0.0, std::nullopt},
      {true, -30.0, std::nullopt},
      {true, inf, std::nullopt},
      {true, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      // One frame in 1e300 seconds does not fit a duration.
      {true, 1e-300, std::nullopt},
      {true, std::numeric_limits<double>::denorm_min(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enabled << " " << c.fps);
    EXPECT_EQ(frame_interval(c.enabled, c.fps), c.interval);
  }
}

TEST(FrameRateCap, DeadlineIsClearedOnlyWhenACapStarts) {
  const auto stamp = std::chrono::steady_clock::time_point(5s);
  FramePacing pacing;
  pacing.deadline = stamp;
  set_frame_rate_cap(pacing, true, 60.0);  // no cap before: the stale deadline goes
  EXPECT_FALSE(pacing.deadline);
  ASSERT_TRUE(pacing.interval);

  pacing.deadline = stamp;
  set_frame_rate_cap(pacing, true, 10.0);  // from one cap to another: kept
  EXPECT_EQ(pacing.deadline, stamp);
  EXPECT_EQ(pacing.interval, 100ms);

  set_frame_rate_cap(pacing, false, 10.0);  // off: no interval, deadline untouched
  EXPECT_FALSE(pacing.interval);
  EXPECT_EQ(pacing.deadline, stamp);
}

}  // namespace
}  // namespace orsane_frame
