// The demo comparison's figures of one run: the frame rate over the run
// without the second frame's end, its 20-interval rolling points, the SoC
// power from readings or from the energy counter, and which slot a run fills.
#include "orsane_app/demo_comparison.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orsane_app {
namespace {

using orsane_highscore_api::record_json::Duration;

// Each entry has whole seconds and nanoseconds, and the seconds stay 0 here, so values should be
// below 1000. For example, 10 becomes {0, 10000000}.
std::vector<Duration> frames_of_ms(std::initializer_list<std::uint32_t> milliseconds) {
  std::vector<Duration> frames;
  for (const std::uint32_t ms : milliseconds) frames.push_back({0, ms * 1'000'000U});
  return frames;
}

TEST(DemoComparisonTest, TheFrameRateSpansTheRunWithoutTheSecondFramesEnd) {
  struct Case {
    const char* name;
    std::vector<Duration> frames;
    std::optional<double> average_fps;
    std::vector<std::array<double, 2>> points;
  };
  // Point times count from the first frame's end, and the average is the number of intervals over
  // the time they span. In "four frames" the intervals of 20 and 10 ms give 1/0.020 = 50 at 0.02
  // s, then 1/0.015 from their mean at 0.03 s, and 2/0.03 overall. With two frames, dropping the
  // second end would leave no interval, so it is kept. A span of zero gives no rate instead of an
  // infinite one.
  const Case cases[] = {
      {"no frames", {}, std::nullopt, {}},
      {"one frame", frames_of_ms({10}), std::nullopt, {}},
      {"two frames keep both ends", frames_of_ms({10, 10}), 100.0, {{0.01, 100.0}}},
      // Ends 10, 30, 60 ms; without 30: one interval of 50 ms.
      {"three frames drop the second end", frames_of_ms({10, 20, 30}), 20.0, {{0.05, 20.0}}},
      // Ends 10, 20, 30, 40 ms; without 20: intervals of 20 and 10 ms.
      {"four frames", frames_of_ms({10, 10, 10, 10}), 2.0 / 0.03, {{0.02, 50.0}, {0.03, 1.0 / 0.015}}},
      {"frames of no duration", frames_of_ms({0, 0, 0}), std::nullopt, {}},
      {"whole seconds count", {{1, 0}, {1, 0}, {1, 0}}, 0.5, {{2.0, 0.5}}},
  };
  for (const Case& c : cases) {
    const DemoPassView pass = demo_pass_view(c.frames, {});
    ASSERT_EQ(pass.average_fps.has_value(), c.average_fps.has_value()) << c.name;
    if (c.average_fps) {
      EXPECT_NEAR(*pass.average_fps, *c.average_fps, 1e-9) << c.name;
    }
    // Stops the test on a wrong count, because the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(pass.fps_over_time.size(), c.points.size()) << c.name;
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      EXPECT_NEAR(pass.fps_over_time[i][0], c.points[i][0], 1e-9) << c.name << ", point " << i;
      // A looser bound than for the times, as the rates are thousands of times larger.
      EXPECT_NEAR(pass.fps_over_time[i][1], c.points[i][1], 1e-6) << c.name << ", point " << i;
    }
    EXPECT_FALSE(pass.average_power.has_value()) << c.name;
  }
}

TEST(DemoComparisonTest, EachPointAveragesTheLastTwentyIntervals) {
  // After the second end is dropped: one interval of 20 ms, then twenty of 10 ms.
  const std::vector<Duration> frames(23, Duration{0, 10'000'000U});
  const DemoPassView pass = demo_pass_view(frames, {});
  // 23 ends less the dropped one are 22, which make 21 intervals. Point 19 is the first with a
  // full window: (20 + 19 × 10) / 20 = 10.5 ms, hence 1/0.0105.
  ASSERT_EQ(pass.fps_over_time.size(), 21U);
  EXPECT_DOUBLE_EQ(pass.fps_over_time[0][1], 50.0);
  EXPECT_DOUBLE_EQ(pass.fps_over_time[1][1], 1.0 / 0.015);
  // Twenty intervals held: the 20 ms one is still among them.
  EXPECT_DOUBLE_EQ(pass.fps_over_time[19][1], 1.0 / 0.0105);
  // The twenty-first pushes it out.
  EXPECT_DOUBLE_EQ(pass.fps_over_time[20][1], 100.0);
  // The window limits the rate and not the time: 20 + 20 × 10 = 220 ms still includes the interval
  // that was pushed out.
  EXPECT_NEAR(pass.fps_over_time[20][0], 0.22, 1e-12);
}

TEST(DemoComparisonTest, SocPowerComesFromReadingsOrFromTheEnergyCounter) {
  // A sample holds the energy counter, the power reading and the time, in that order; either of
  // the first two may be missing.
  struct Case {
    const char* name;
    std::vector<DemoPowerSample> samples;
    std::optional<double> average_power;
    std::vector<std::array<double, 2>> points;
  };
  // The first energy row: (14 − 10) / 1 s = 4 and (30 − 14) / 2 s = 8, each drawn as a flat step
  // with a point at both ends. Its average is (30 − 10) / 3 s = 20/3 and not the steps' mean of 6,
  // since the steps last unequally long. Once there is energy, readings such as the 99 are
  // ignored. A step needs energy in both neighbouring samples.
  const Case cases[] = {
      {"no samples", {}, std::nullopt, {}},
      {"readings: their mean",
       {{std::nullopt, 4.0, 0.0}, {std::nullopt, std::nullopt, 0.5}, {std::nullopt, 8.0, 1.0}},
       6.0,
       {{0.0, 4.0}, {1.0, 8.0}}},
      {"one reading is too few", {{std::nullopt, 4.0, 0.0}}, std::nullopt, {{0.0, 4.0}}},
      {"energy: steps between readings, the average from both ends",
       {{10.0, 99.0, 1.0}, {14.0, std::nullopt, 2.0}, {30.0, std::nullopt, 4.0}},
       20.0 / 3.0,
       {{1.0, 4.0}, {2.0, 4.0}, {2.0, 8.0}, {4.0, 8.0}}},
      {"energy missing between: the average still from both ends",
       {{10.0, std::nullopt, 1.0}, {std::nullopt, 5.0, 2.0}, {14.0, std::nullopt, 3.0}, {30.0, std::nullopt, 4.0}},
       20.0 / 3.0,
       {{3.0, 16.0}, {4.0, 16.0}}},
      {"energy missing at the end: the mean of the steps",
       {{10.0, std::nullopt, 1.0}, {14.0, std::nullopt, 2.0}, {std::nullopt, 3.0, 3.0}},
       4.0,
       {{1.0, 4.0}, {2.0, 4.0}}},
      {"readings at one instant are skipped", {{10.0, std::nullopt, 1.0}, {12.0, std::nullopt, 1.0}}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    const DemoPassView pass = demo_pass_view({}, c.samples);
    ASSERT_EQ(pass.average_power.has_value(), c.average_power.has_value()) << c.name;
    if (c.average_power) {
      EXPECT_DOUBLE_EQ(*pass.average_power, *c.average_power) << c.name;
    }
    // Compared exactly, which works because the rows were given values that divide without
    // rounding.
    EXPECT_EQ(pass.power_over_time, c.points) << c.name;
  }
}

// Samples whose times stand still or go back, an energy counter that counts
// back (a reset or a wrap) and readings that are not finite or negative give
// no power point, and the average is then the mean of the points that remain:
// never an infinite, NaN or negative power.
TEST(DemoComparisonTest, PowerThatCannotBeMeasuredIsLeftOut) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<DemoPowerSample> samples;
    std::optional<double> average_power;
    std::vector<std::array<double, 2>> points;
  };
  // In the first row the sample at the repeated time gives no step, but the next one starts from
  // it: (30 − 16) / 2 s = 7, and the average is (4 + 7) / 2 = 5.5. After a time going back, the
  // following step is left out too, as it would begin before a point already drawn. Where the
  // counter falls, the two ends would give (8 − 10) / 3 s, a negative power, so the steps' mean of
  // 4 is used.
  const Case cases[] = {
      {"energy at a repeated time",
       {{10.0, std::nullopt, 1.0}, {14.0, std::nullopt, 2.0}, {16.0, std::nullopt, 2.0}, {30.0, std::nullopt, 4.0}},
       5.5,
       {{1.0, 4.0}, {2.0, 4.0}, {2.0, 7.0}, {4.0, 7.0}}},
      {"energy at a time going back",
       {{10.0, std::nullopt, 1.0}, {14.0, std::nullopt, 3.0}, {16.0, std::nullopt, 2.0}, {30.0, std::nullopt, 4.0}},
       2.0,
       {{1.0, 2.0}, {3.0, 2.0}}},
      {"a counter going back between",
       {{10.0, std::nullopt, 1.0}, {14.0, std::nullopt, 2.0}, {4.0, std::nullopt, 3.0}, {8.0, std::nullopt, 4.0}},
       4.0,
       {{1.0, 4.0}, {2.0, 4.0}, {3.0, 4.0}, {4.0, 4.0}}},
      {"a counter ending below its start",
       {{10.0, std::nullopt, 1.0}, {14.0, std::nullopt, 2.0}, {2.0, std::nullopt, 3.0}},
       4.0,
       {{1.0, 4.0}, {2.0, 4.0}}},
      {"an infinite energy", {{10.0, std::nullopt, 1.0}, {kInf, std::nullopt, 2.0}}, std::nullopt, {}},
      {"readings at a repeated time",
       {{std::nullopt, 4.0, 0.0}, {std::nullopt, 6.0, 0.0}, {std::nullopt, 8.0, 1.0}},
       6.0,
       {{0.0, 4.0}, {1.0, 8.0}}},
      {"readings at a time going back",
       {{std::nullopt, 4.0, 1.0}, {std::nullopt, 6.0, 0.5}, {std::nullopt, 8.0, 2.0}},
       6.0,
       {{1.0, 4.0}, {2.0, 8.0}}},
      {"readings that are not finite or negative",
       {{std::nullopt, 4.0, 0.0},
        {std::nullopt, kNaN, 0.5},
        {std::nullopt, kInf, 0.6},
        {std::nullopt, -3.0, 0.7},
        {std::nullopt, 8.0, 1.0}},
       6.0,
       {{0.0, 4.0}, {1.0, 8.0}}},
  };
  for (const Case& c : cases) {
    const DemoPassView pass = demo_pass_view({}, c.samples);
    // NaN equals nothing, itself included, so a NaN that slipped into the points would fail this
    // comparison.
    EXPECT_EQ(pass.power_over_time, c.points) << c.name;
    ASSERT_EQ(pass.average_power.has_value(), c.average_power.has_value()) << c.name;
    if (c.average_power) {
      EXPECT_DOUBLE_EQ(*pass.average_power, *c.average_power) << c.name;
    }
  }
}

TEST(DemoComparisonTest, RunOneIsTheUpscaledPassAndLaterRunsTheNativeOne) {
  DemoComparison comparison;
  DemoPassView upscaled;
  upscaled.average_fps = 90.0;
  DemoPassView native;
  native.average_fps = 60.0;
  // Runs count from 1, and the number alone decides the slot: 1 is the upscaled pass, 2 and above
  // the native one.
  comparison.record_run(1, upscaled);
  EXPECT_FALSE(comparison.native().has_value());
  comparison.record_run(2, native);
  ASSERT_TRUE(comparison.upscaled() && comparison.native());
  EXPECT_EQ(comparison.upscaled()->average_fps, 90.0);
  EXPECT_EQ(comparison.native()->average_fps, 60.0);
  native.average_fps = 30.0;
  // With more loops than two, the native slot shows the latest run and not the first or a mean.
  comparison.record_run(3, native);
  EXPECT_EQ(comparison.native()->average_fps, 30.0) << "a slot recorded again is replaced";
  // Empties both slots, so a new comparison cannot show a pass from the one before.
  comparison.reset();
  EXPECT_FALSE(comparison.upscaled() || comparison.native());
}

}  // namespace
}  // namespace orsane_app
