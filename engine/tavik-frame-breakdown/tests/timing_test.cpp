/*
 * Checks the arithmetic and text helpers behind the breakdown: durations, frame and marker times,
 * name search, fixed-width names and series statistics. The tests feed small literal inputs to
 * these functions and compare exact results, so no state passes between them. Durations hold whole
 * seconds plus nanoseconds, and a timing that ends before it starts counts as zero.
 */
#include "tavik_frame_breakdown/timing.hpp"

#include <gtest/gtest.h>

#include "tavik_frame_breakdown/testing/headless_interface.hpp"

namespace tavik_frame_breakdown {
namespace {

using testing::command_buffer;
using testing::timing;

Duration timing_ns(std::uint64_t value) { return Duration::from_nanoseconds(value); }

// The unit is picked first: 999'999'600 ns is below a second, so it stays in milliseconds and
// rounds to 1000.000ms. Half a last digit goes up, so 1'000'500 ns reads 1.001ms. The largest
// duration must carry into the seconds while rounding and print 2^64 without wrapping.
TEST(DurationText, PicksTheUnitFromTheUnroundedValueAndRoundsHalfUp) {
  const std::pair<Duration, const char*> cases[] = {
      {timing_ns(0), "0.000ns"},
      {timing_ns(999), "999.000ns"},
      {timing_ns(1'000), "1.000\u00b5s"},
      {timing_ns(1'500), "1.500\u00b5s"},
      {timing_ns(999'999), "999.999\u00b5s"},
      {timing_ns(1'000'000), "1.000ms"},
      {timing_ns(1'500'000), "1.500ms"},
      {timing_ns(1'000'499), "1.000ms"},
      {timing_ns(1'000'500), "1.001ms"},
      {timing_ns(16'666'667), "16.667ms"},
      {timing_ns(999'999'600), "1000.000ms"},
      {timing_ns(2'000'000'000), "2.000s"},
      {timing_ns(2'000'500'000), "2.001s"},
      {Duration{18'446'744'073'709'551'615u, 999'999'999}, "18446744073709551616.000s"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(duration_text(duration), text);
}

TEST(Durations, NegativeDifferencesAreZeroAndSumsSaturate) {
  EXPECT_EQ(marker_duration(timing(1, 5'000, 2'000)), Duration{});
  // The end has the smaller nanosecond part, so the subtraction has to borrow from the seconds:
  // 1.000000001 s less 0.999999999 s is 2 ns.
  EXPECT_EQ(marker_duration(timing(1, 999'999'999, 1'000'000'001)), timing_ns(2));
  const Duration largest{~std::uint64_t{0}, 999'999'999};
  EXPECT_EQ(largest + timing_ns(5), largest);
  // Negative seconds clamp to zero, and fractions go to the nearest nanosecond: 1.4 gives 1, 1.6
  // gives 2.
  const std::pair<double, Duration> from_seconds[] = {{-1.0, Duration{}},
                                                      {0.0, Duration{}},
                                                      {1.4e-9, timing_ns(1)},
                                                      {1.6e-9, timing_ns(2)},
                                                      {0.0025, timing_ns(2'500'000)},
                                                      {3.25, timing_ns(3'250'000'000)}};
  for (const auto& [seconds, expected] : from_seconds) EXPECT_EQ(Duration::from_seconds(seconds), expected) << seconds;
}

// The span runs from the first start in the first non-empty command buffer to the last end in the
// last one, gaps included: 100 to 900 gives 800 ns, although the markers add up to 600.
TEST(FrameTime, SpansTheCommandBuffersThatHoldMarkers) {
  struct Case {
    const char* name;
    std::vector<CommandBufferProfilingResult> results;
    Duration expected;
  };
  const Case cases[] = {
      {"no command buffers", {}, Duration{}},
      {"one marker from 1.000 s to 1.002 s",
       {command_buffer({timing(1, 1'000'000'000, 1'002'000'000)})},
       timing_ns(2'000'000)},
      {"first to last command buffer",
       {command_buffer({timing(1, 100, 200), timing(2, 300, 400)}), command_buffer({timing(3, 500, 900)})},
       timing_ns(800)},
      // Command buffers without markers neither start nor end the frame.
      {"empty first and last",
       {command_buffer({}), command_buffer({timing(1, 5'000, 6'000)}), command_buffer({timing(2, 7'000, 9'000)}),
        command_buffer({})},
       timing_ns(4'000)},
      {"only empty command buffers", {command_buffer({}), command_buffer({})}, Duration{}},
      {"end before start", {command_buffer({timing(1, 900, 100)})}, Duration{}},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_time(c.results), c.expected) << c.name;
  EXPECT_EQ(command_buffer_time({}), Duration{});
}

TEST(MarkerTotals, SumEveryTimingOfAMarkerAndCountBackwardsTimingsAsZero) {
  // Key 4 sums 100 + 30 + 0 and key 9 sums 50 + 10; the timing from 500 to 400 adds nothing.
  const std::vector<MarkerTiming> markers = {timing(4, 0, 100), timing(9, 100, 150), timing(4, 200, 230),
                                             timing(4, 500, 400), timing(9, 150, 160)};
  const MarkerTotals totals = marker_totals(markers);
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals.at(4), timing_ns(130));
  EXPECT_EQ(totals.at(9), timing_ns(60));
}

TEST(Search, LowercasesAsciiOnlyOnBothSides) {
  // Upper and lower case u-umlaut stay different, while ASCII letters around the same umlaut still
  // match. The trailing space in "pass " counts, so the search text is not trimmed.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"Gbuffer Pass", "GBUF", true},    {"GBUFFER PASS", "gbuf", true},   {"Gbuffer Pass", "", true},
      {"GB\u00dcF", "gb\u00fcf", false}, {"gb\u00fcf", "GB\u00fcF", true}, {"Gbuffer Pass", "pass ", false},
      {"Shadows", "ado", true},          {"Shadows", "sw", false},
  };
  for (const auto& [name, search, matches] : cases) {
    EXPECT_EQ(marker_matches_search(name, search), matches) << name << " / " << search;
  }
}

TEST(FitToCharacters, CountsCodePointsNotBytes) {
  // 45 characters, the first 15 two bytes long.
  std::string long_name;
  for (int i = 0; i < 15; ++i) long_name += "\u00e9";
  long_name += "abcdefghijklmnopqrstuvwxyz0123";
  // Forty characters are the 15 two-byte ones, 30 bytes, plus 25 single-byte letters. Cutting at
  // byte 40 would keep only 25 characters.
  EXPECT_EQ(fit_to_characters(long_name, 40), long_name.substr(0, 30 + 25));
  EXPECT_EQ(fit_to_characters("Sky", 40), "Sky" + std::string(37, ' '));
  EXPECT_EQ(fit_to_characters("\u00fc", 3), "\u00fc  ");
}

TEST(SeriesStatistics, EmptyIsZeroAndTheAverageRoundsToTheNearestNanosecond) {
  const SeriesStatistics empty = series_statistics({});
  EXPECT_EQ(empty.minimum, Duration{});
  EXPECT_EQ(empty.maximum, Duration{});
  EXPECT_EQ(empty.average, Duration{});
  const SeriesStatistics three = series_statistics({timing_ns(3'000'000), timing_ns(1'000'000), timing_ns(1'000'001)});
  EXPECT_EQ(three.minimum, timing_ns(1'000'000));
  EXPECT_EQ(three.maximum, timing_ns(3'000'000));
  EXPECT_EQ(three.average, timing_ns(1'666'667));
  // Five seconds over two leaves a second over, which must carry into the nanoseconds.
  EXPECT_EQ(series_statistics({Duration{2, 0}, Duration{3, 0}}).average, (Duration{2, 500'000'000}));
}

}  // namespace
}  // namespace tavik_frame_breakdown
