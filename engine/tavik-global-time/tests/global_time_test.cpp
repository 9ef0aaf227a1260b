/*
 * Checks the duration text, the frame-time ring and the frame clock against hand-computed values.
 * A manually advanced clock replaces real time wherever a measured value is compared, and small
 * builders turn durations into GPU profiling results, so every expected number follows from the
 * steps in the test. Warnings are read back through a log capture that is cleared just before the
 * call under test. Violated preconditions and overflow are checked as process deaths.
 */
#include "tavik_global_time/global_time.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "tavik_foundation/testing/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using tavik_foundation::testing::capture_logs;
using tavik_global_time::Duration;
using tavik_global_time::duration_debug_text;
using tavik_global_time::FrameTimeHistory;
using tavik_global_time::GlobalTime;
using tavik_global_time::GlobalTimeTrackingFlags;
using tavik_global_time::Instant;
using tavik_render_backend_api_types::CommandBufferProfilingResult;
using tavik_render_backend_api_types::GpuTimestamp;
using tavik_render_backend_api_types::GpuTimingEntry;
using Results = std::vector<CommandBufferProfilingResult>;

constexpr auto kTrack = GlobalTimeTrackingFlags::TRACK_TIMINGS;
constexpr Duration kSixtieth{16'666'667};  // 1/60 s to the nearest nanosecond
// 1/120 s rounded down to a whole nanosecond.
constexpr Duration kHundredTwentieth{8'333'333};

// A hand-driven clock. The function it returns captures `this`, so the object must outlive the
// `GlobalTime` using it and must not be moved; the tests therefore declare it first.
class FakeClock {
 public:
  tavik_global_time::MonotonicClock clock() {
    return [this] { return now_; };
  }
  // Accepts negative steps too, which is how a clock running backwards is simulated.
  void advance(Duration d) { now_ += d; }

 private:
  // Starts well past the epoch, so small backward steps still give an instant after it.
  Instant now_ = Instant{} + 1000s;
};

GpuTimestamp at(Duration since_origin) {
  // The cast is unsigned, so callers must pass a non-negative offset.
  return GpuTimestamp::from_nanoseconds(static_cast<std::uint64_t>(since_origin.count()));
}

GpuTimingEntry scope(Duration start, Duration end) { return GpuTimingEntry{at(start), at(end), 0}; }

// One result whose only scope lasts `frame_time`.
Results frame_of(Duration frame_time) { return {CommandBufferProfilingResult{{scope(0ns, frame_time)}}}; }

// The rows sit on the unit boundaries. 999'999'999 ns stays in milliseconds because its integer
// part in seconds would be zero, and 2'500'000'000 ns carries two seconds to give "2.5s". The
// largest second count has no carry to add and prints unchanged.
TEST(DurationDebugTextTest, ShortestDecimalInTheLargestFittingUnit) {
  const struct {
    std::uint64_t seconds;
    std::uint32_t nanoseconds;
    const char* text;
  } cases[] = {
      {0, 0, "0ns"},
      {0, 100, "100ns"},
      {0, 1'000, "1\u00b5s"},
      {0, 1'500, "1.5\u00b5s"},
      {0, 16'600'000, "16.6ms"},
      {0, 16'666'667, "16.666667ms"},
      {0, 999'999'999, "999.999999ms"},
      {1, 0, "1s"},
      {1, 500'000'000, "1.5s"},
      {1, 1, "1.000000001s"},
      {0, 2'500'000'000u, "2.5s"},
      {std::numeric_limits<std::uint64_t>::max(), 0, "18446744073709551615s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(duration_debug_text(c.seconds, c.nanoseconds), c.text) << c.seconds << "s " << c.nanoseconds << "ns";
  }
  EXPECT_EQ(duration_debug_text(Duration(1'500'000'000)), "1.5s");
  // The sign is taken off before the unit is chosen, so a negative value uses the same unit as its
  // positive counterpart.
  EXPECT_EQ(duration_debug_text(Duration(-16'600'000)), "-16.6ms");
}

TEST(FrameTimeHistoryTest, KeepsTheTwentyNewestAndTheirMean) {
  FrameTimeHistory history;
  EXPECT_EQ(history.mean(), std::nullopt);
  for (int ms = 1; ms <= 20; ++ms) history.push(std::chrono::milliseconds(ms));
  // 1 to 20 ms add up to 210 ms, and 210 / 20 is 10.5 ms.
  EXPECT_EQ(history.mean(), Duration(10'500'000));

  // The 21st push evicts 1 ms. The remaining 2 to 21 ms add up to 230 ms, a mean of 11.5 ms.
  history.push(21ms);
  ASSERT_EQ(history.size(), FrameTimeHistory::kMaxLen);
  EXPECT_EQ(history.entries().front(), 2ms);
  EXPECT_EQ(history.newest(), 21ms);
  EXPECT_EQ(history.mean(), Duration(11'500'000));
}

TEST(GlobalTimeTest, DeltaTimeIsZeroUntilTheSecondUpdateThenTheGapBetweenUpdates) {
  FakeClock clock;
  GlobalTime time(std::nullopt, kTrack, clock.clock());
  EXPECT_EQ(time.delta_time(), 0ns);
  EXPECT_EQ(time.elapsed(), 0ns);

  time.update(std::nullopt);
  EXPECT_EQ(time.delta_time(), 0ns);
  // One update gives only a starting instant; a CPU frame time needs the gap between two.
  EXPECT_TRUE(time.cpu_history()->empty());

  clock.advance(16ms);
  time.update(std::nullopt);
  EXPECT_EQ(time.delta_time(), 16ms);
  EXPECT_EQ(time.cpu_history()->newest(), 16ms);

  clock.advance(5s);  // elapsed reads the clock, not the last update
  // 16 ms between the updates plus the 5 s since the last one.
  EXPECT_EQ(time.elapsed(), 5016ms);
  EXPECT_EQ(time.delta_time(), 16ms);
  EXPECT_EQ(time.frame_count(), 2u);
}

// The second update reads an instant 3 ms before the first. The gap is clamped to zero and still
// pushed, so the CPU history gains an entry.
TEST(GlobalTimeTest, ClockSteppingBackwardsGivesAZeroFrame) {
  FakeClock clock;
  GlobalTime time(std::nullopt, kTrack, clock.clock());
  time.update(std::nullopt);
  clock.advance(-3ms);
  time.update(std::nullopt);
  EXPECT_EQ(time.delta_time(), 0ns);
  EXPECT_EQ(time.cpu_history()->newest(), 0ns);
}

TEST(GlobalTimeTest, FixedFrameTimeReplacesEveryMeasuredTime) {
  const struct {
    Duration step;
    std::uint32_t updates;
    Duration elapsed;
  } cases[] = {
      {20ms, 100, 2s},
      // 1/60 s is not a whole number of nanoseconds: 120 rounded steps are 2 s and 40 ns.
      {kSixtieth, 120, 2s + 40ns},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    GlobalTime time(c.step, kTrack, clock.clock());
    // The fixed step is reported even before the first update, where measured time would give
    // zero.
    EXPECT_EQ(time.delta_time(), c.step);
    for (std::uint32_t i = 0; i < c.updates; ++i) {
      // The clock moves by 1 to 7 ms and the GPU reports 3 ms, none of which equals a fixed step,
      // so a measured value leaking through would fail the checks.
      clock.advance(std::chrono::milliseconds(1 + i % 7));
      time.update(frame_of(3ms));
      ASSERT_EQ(time.delta_time(), c.step);
    }
    // 100 updates of 20 ms make 2 s; 120 updates of 16'666'667 ns make 2'000'000'040 ns.
    EXPECT_EQ(time.elapsed(), c.elapsed);
    const auto [gpu, cpu] = time.gpu_frame_time();
    EXPECT_EQ(gpu, c.step);
    EXPECT_EQ(cpu, c.step);
  }
}

TEST(GlobalTimeTest, AFixedFrameTimeSetLaterAppliesUntilItIsCleared) {
  FakeClock clock;
  GlobalTime time(std::nullopt, kTrack, clock.clock());
  time.update(std::nullopt);
  clock.advance(7ms);
  time.update(std::nullopt);
  ASSERT_EQ(time.delta_time(), 7ms);

  time.set_fixed_frame_time(20ms);
  EXPECT_EQ(time.fixed_frame_time(), 20ms);
  clock.advance(3ms);
  // The real 3 ms gap is still recorded here, although the queries report 20 ms.
  time.update(std::nullopt);
  EXPECT_EQ(time.delta_time(), 20ms);
  EXPECT_EQ(time.elapsed(), 60ms);  // three updates of the fixed step

  time.set_fixed_frame_time(std::nullopt);
  EXPECT_EQ(time.fixed_frame_time(), std::nullopt);
  clock.advance(9ms);
  time.update(std::nullopt);
  // The previous instant was stored while the fixed step was in force, so the gap covers just the
  // last 9 ms.
  EXPECT_EQ(time.delta_time(), 9ms);
  // 7 + 3 + 9 ms on the fake clock; the fixed steps leave no trace.
  EXPECT_EQ(time.elapsed(), 19ms);  // measured since the first update again
}

// Each row gives the results of one update and either the GPU time it must push or the warning it
// must log. In "two results" the time is 1020 - 1000 = 20 ms, although a scope ends at 1050 ms. A
// missing first scope counts from zero, giving 1500 ms; a missing last scope ends at zero, before
// the 1 s begin, and is rejected.
TEST(GlobalTimeTest, GpuFrameTimeRunsFromFirstScopeOfFirstResultToLastScopeOfLastResult) {
  const struct {
    const char* name;
    std::optional<Results> results;
    std::optional<Duration> pushed;  // nullopt: history unchanged
    const char* warning;             // nullptr: nothing logged
  } cases[] = {
      {"no list", std::nullopt, std::nullopt, nullptr},
      {"empty list", Results{}, 0ns, nullptr},
      {"one result", Results{{{scope(1s, 1001ms), scope(1002ms, 1010ms)}}}, 10ms, nullptr},
      // The last scope of the last result ends before an earlier scope: it still decides.
      {"two results", Results{{{scope(1s, 1050ms)}}, {{scope(1010ms, 1020ms)}}}, 20ms, nullptr},
      {"first result without scopes", Results{{}, {{scope(1s, 1500ms)}}}, 1500ms, nullptr},
      {"last result without scopes", Results{{{scope(1s, 1500ms)}}, {}}, std::nullopt,
       "Overflow when calculating frame time `0ns - 1s`"},
      {"end before begin", Results{{{scope(2016666667ns, 2100ms)}}, {{scope(1400ms, 1500ms)}}}, std::nullopt,
       "Overflow when calculating frame time `1.5s - 2.016666667s`"},
      {"end beyond the nanosecond range",
       Results{{{scope(0ns, 1s)}},
               {{GpuTimingEntry{at(1s), GpuTimestamp{std::numeric_limits<std::uint64_t>::max(), 0}}}}},
       std::nullopt, "Overflow when calculating frame time `18446744073709551615s - 0ns`"},
  };
  auto& logs = capture_logs();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    GlobalTime time(std::nullopt, kTrack, clock.clock());
    // Seeds the history with 7 ms, so that a rejected update can be told apart from one that
    // pushed a value.
    time.update(frame_of(7ms));
    // The capture is shared by all rows; clearing it after the seeding update leaves only records
    // of the update under test.
    logs.clear();

    if (c.results) {
      time.update(std::span<const CommandBufferProfilingResult>(*c.results));
    } else {
      time.update(std::nullopt);
    }

    const auto& history = *time.gpu_history();
    if (c.pushed) {
      // The seed plus the new entry; a pushed zero counts as an entry as well.
      ASSERT_EQ(history.size(), 2u);
      EXPECT_EQ(history.newest(), *c.pushed);
    } else {
      // The mean is checked too, since a rejected frame must not trigger a changed average.
      EXPECT_EQ(history.entries(), std::vector<Duration>{7ms});
      EXPECT_EQ(history.mean(), 7ms);
    }
    const auto records = logs.records();
    if (c.warning) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, tavik_foundation::log::Level::Warn);
      EXPECT_EQ(records[0].target, "tavik_global_time");
      EXPECT_EQ(records[0].message, c.warning);
    } else {
      EXPECT_TRUE(records.empty());
    }
  }
}

TEST(GlobalTimeTest, GpuFrameTimeAveragesBothHistoriesAndWarnsWithoutGpuData) {
  auto& logs = capture_logs();
  FakeClock clock;
  GlobalTime time(std::nullopt, kTrack, clock.clock());
  time.update(std::nullopt);
  clock.advance(10ms);
  time.update(std::nullopt);
  clock.advance(20ms);
  time.update(std::nullopt);

  logs.clear();
  // The CPU gaps of 10 and 20 ms average 15 ms, while the GPU mean is absent because no update
  // brought results.
  EXPECT_EQ(time.gpu_frame_time(), std::make_pair(std::optional<Duration>(), Duration(15ms)));
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message,
            "No data about GPU timings could be found. Make sure you call GlobalTime::update with "
            "command_buffer_profiling_results being Some");

  // The two updates add CPU gaps of 30 ms and 0 ms, as the clock stands still between them: (10 +
  // 20 + 30 + 0) / 4 is again 15 ms. The GPU mean is (8 + 4) / 2 = 6 ms.
  clock.advance(30ms);
  time.update(frame_of(8ms));
  time.update(frame_of(4ms));
  logs.clear();
  EXPECT_EQ(time.gpu_frame_time(), std::make_pair(std::optional<Duration>(6ms), Duration(15ms)));
  EXPECT_TRUE(logs.records().empty());
}

TEST(GlobalTimeTest, TargetFrameTimeOverNewestGpuFrameTime) {
  const struct {
    std::vector<std::optional<Duration>> frames;  // nullopt: an empty result list
    float ratio;
  } cases[] = {
      {{}, 1.0f},
      {{kSixtieth}, 1.0f},
      {{kSixtieth, kHundredTwentieth}, 2.0f},  // the newest, not the mean
      {{kHundredTwentieth, 33'333'333ns}, 0.5f},
      // An empty list pushes zero, which must not turn into an infinite ratio.
      {{kHundredTwentieth, std::nullopt}, 1.0f},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    GlobalTime time(std::nullopt, kTrack, clock.clock());
    // The temporary results live until the end of the call, which is long enough because `update`
    // keeps only the computed time. The row without frames never updates and covers the empty
    // history.
    for (const auto& frame : c.frames) time.update(frame ? frame_of(*frame) : Results{});
    // The float comparison tolerates the rounding of the frame times to whole nanoseconds.
    EXPECT_FLOAT_EQ(time.target_frame_time_over_frame_time(), c.ratio) << c.frames.size() << " frames";
  }
}

// Without tracking, updates still work but no history exists, so both timing queries must die with
// a message naming the query that was called.
TEST(GlobalTimeDeathTest, TimingQueriesNeedTrackTimings) {
  GlobalTime time(std::nullopt, GlobalTimeTrackingFlags::NONE);
  time.update(Results{});  // accepted and ignored without histories
  EXPECT_EQ(time.gpu_history(), nullptr);
  EXPECT_DEATH(time.target_frame_time_over_frame_time(),
               testing::HasSubstr("GlobalTime must be created with the GlobalTimeTrackingFlags::TRACK_TIMINGS flag "
                                  "for target_frame_time_over_frame_time to be valid"));
  EXPECT_DEATH(time.gpu_frame_time(),
               testing::HasSubstr("GlobalTime must be created with the GlobalTimeTrackingFlags::TRACK_TIMINGS flag "
                                  "for gpu_frame_time to be valid"));
}

TEST(GlobalTimeDeathTest, ElapsedOverflowIsFatal) {
  // The step is 2^62 ns: one update still fits the signed 64-bit count, while two make 2^63, one
  // more than its maximum.
  GlobalTime time(Duration(std::numeric_limits<Duration::rep>::max() / 2 + 1), GlobalTimeTrackingFlags::NONE);
  time.update(std::nullopt);
  // Shows that a single step is accepted, so the death below comes from the second update's
  // multiplication.
  EXPECT_EQ(time.elapsed(), Duration(std::numeric_limits<Duration::rep>::max() / 2 + 1));
  time.update(std::nullopt);
  EXPECT_DEATH(time.elapsed(), testing::HasSubstr("overflow when multiplying duration by scalar"));
}

}  // namespace
