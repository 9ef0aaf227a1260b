/*
 * Drives the FrameBreakdown state without drawing a window, through the steps the window code
 * calls. frame_step records the frame time and applies the toggle, marker_step records the
 * selected marker, select_marker starts its series afresh, and series_step returns the statistics
 * and widens the running extremes. The marker toggle is global to the process, so the tests that
 * call frame_step hold a ToggleGuard, which keeps values from leaking between tests.
 */
#include "tavik_frame_breakdown/frame_breakdown.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_frame_breakdown/testing/headless_interface.hpp"
#include "tavik_frame_breakdown/toggles.hpp"

namespace tavik_frame_breakdown {
namespace {

using testing::command_buffer;
using testing::timing;

Duration ns(std::uint64_t value) { return Duration::from_nanoseconds(value); }

// Sets the breakdown marker toggle for one test.
class ToggleGuard {
 public:
  // The old value is read in the initialiser list, before the body overwrites it.
  explicit ToggleGuard(std::optional<std::string> value) : previous_(kBreakdownMarker.get()) {
    kBreakdownMarker.set(std::move(value));
  }
  // Guards may be nested: they are destroyed in reverse order, so the inner one restores the outer
  // one's value before the outer one restores the original.
  ~ToggleGuard() { kBreakdownMarker.set(previous_); }

 private:
  std::optional<std::string> previous_;
};

TEST(FrameBreakdownToggles, BreakdownMarkerIsRegisteredAsOptionalTextWithoutRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {{"1507cfddd9e6c4f3", "std::optional<std::string>", "null"}};
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(FrameBreakdownState, HistoriesKeepTheNewestHundredSamples) {
  const ToggleGuard toggle(std::nullopt);
  MarkerNameInterner interner;
  FrameBreakdown breakdown;
  for (std::uint64_t frame = 0; frame < 150; ++frame) {
    const std::vector results = {command_buffer({timing(0, 0, 1'000 + frame)})};
    const FrameSummary summary = breakdown.frame_step(interner, results);
    EXPECT_EQ(summary.frame_time, ns(1'000 + frame));
  }
  EXPECT_EQ(breakdown.frame_history.size(), 100u);
  EXPECT_EQ(breakdown.frame_samples, 150u);
  // 150 samples taken less 100 held gives 50, the number of the oldest one still in the history.
  EXPECT_EQ(breakdown.plotted_sample_offset(), 50u);
  EXPECT_EQ(breakdown.frame_history.front(), ns(1'050)) << "the oldest sample held is sample 50";
  EXPECT_EQ(breakdown.frame_history.back(), ns(1'149));
}

TEST(FrameBreakdownState, FrameStepSummarisesTheFrameHistory) {
  const ToggleGuard toggle(std::nullopt);
  MarkerNameInterner interner;
  FrameBreakdown breakdown;
  FrameSummary summary;
  // Neither extreme comes last, so the minimum and maximum cannot be mistaken for the latest
  // sample. The average is 6 ms over 3 frames.
  for (std::uint64_t length : {3'000'000u, 1'000'000u, 2'000'000u}) {
    const std::vector results = {command_buffer({timing(0, 0, length)})};
    summary = breakdown.frame_step(interner, results);
  }
  EXPECT_EQ(summary.frame_time, ns(2'000'000));
  EXPECT_EQ(summary.frame_history.minimum, ns(1'000'000));
  EXPECT_EQ(summary.frame_history.maximum, ns(3'000'000));
  EXPECT_EQ(summary.frame_history.average, ns(2'000'000));
}

TEST(FrameBreakdownState, MarkerStepRecordsOnlyTheFirstOccurrenceOfTheSelectedMarker) {
  FrameBreakdown breakdown;
  breakdown.select_marker(7);
  const std::vector frame = {command_buffer({timing(3, 0, 10), timing(7, 10, 40)}),
                             command_buffer({timing(7, 50, 500)})};
  breakdown.marker_step(frame);
  breakdown.marker_step(std::vector{command_buffer({timing(3, 0, 10)})});  // the marker is absent: no sample
  // The first command buffer is empty, so the search must go on to the second. There the marker
  // ends at 60, before its start at 90, and counts as zero; the valid occurrence after it is still
  // ignored.
  breakdown.marker_step(std::vector{command_buffer({}), command_buffer({timing(7, 90, 60), timing(7, 0, 8)})});
  // The first sample is 40 - 10 = 30 from the first command buffer; the occurrence of 450 in the
  // second is not recorded.
  EXPECT_EQ(breakdown.marker_history, (History{ns(30), Duration{}}));
  EXPECT_EQ(breakdown.marker_samples, 2u);

  FrameBreakdown none;
  none.marker_step(frame);
  EXPECT_TRUE(none.marker_history.empty());
}

TEST(FrameBreakdownState, SelectionStartsAFreshSeriesAndTheRunningExtremesWiden) {
  const ToggleGuard toggle(std::nullopt);
  MarkerNameInterner interner;
  FrameBreakdown breakdown;
  breakdown.select_marker(2);
  for (std::uint64_t length : {500u, 200u, 900u}) {
    breakdown.marker_step(std::vector{command_buffer({timing(2, 0, length)})});
  }
  const SeriesStatistics statistics = breakdown.series_step();
  // 1'600 / 3 is 533.33, cut to whole nanoseconds.
  EXPECT_EQ(statistics.average, ns(533));
  EXPECT_EQ(breakdown.running_min, ns(200));
  EXPECT_EQ(breakdown.running_max, ns(900));
  // Samples leave the history but the running extremes keep them.
  breakdown.marker_history = {ns(400)};
  // The one sample left, 400, lies inside 200 to 900, so neither extreme may move.
  breakdown.series_step();
  EXPECT_EQ(breakdown.running_min, ns(200));
  EXPECT_EQ(breakdown.running_max, ns(900));

  breakdown.select_marker(std::nullopt);
  EXPECT_EQ(breakdown.selected_marker, std::nullopt);
  EXPECT_TRUE(breakdown.marker_history.empty());
  EXPECT_EQ(breakdown.marker_samples, 0u);
  EXPECT_EQ(breakdown.running_min, std::nullopt);
  EXPECT_EQ(breakdown.running_max, std::nullopt);

  // A selected marker that never occurs: an empty series reads zero.
  breakdown.select_marker(99);
  // The extremes become zero here instead of staying unset, which lets series_plot dereference
  // them for a marker without samples.
  const SeriesStatistics empty = breakdown.series_step();
  EXPECT_EQ(empty.average, Duration{});
  EXPECT_EQ(breakdown.running_max, Duration{});
}

TEST(FrameBreakdownState, TheToggleReselectsItsMarkerTheFrameAfterADeselection) {
  MarkerNameInterner interner;
  const MarkerKey first = *interner.get_or_intern("Clear");  // key 0 is a marker like any other
  const ToggleGuard toggle("Clear");
  FrameBreakdown breakdown;
  const std::vector frame = {command_buffer({timing(first, 0, 10), timing(first, 20, 30)})};
  breakdown.frame_step(interner, frame);
  EXPECT_EQ(breakdown.selected_marker, first);
  breakdown.marker_step(frame);
  // The toggle still names the marker, but selecting it again would clear the series; two samples
  // afterwards show that it did not.
  breakdown.frame_step(interner, frame);
  breakdown.marker_step(frame);
  EXPECT_EQ(breakdown.marker_history.size(), 2u) << "an existing selection is kept";

  breakdown.select_marker(std::nullopt);  // the deselect button
  breakdown.frame_step(interner, frame);
  EXPECT_EQ(breakdown.selected_marker, first);
  EXPECT_TRUE(breakdown.marker_history.empty());

  // A toggle naming a marker the frame lacks interns the name.
  const ToggleGuard other("Later");
  breakdown.select_marker(std::nullopt);
  breakdown.frame_step(interner, frame);
  // Interning the same name again returns the same key, so this compares with the key frame_step
  // created.
  EXPECT_EQ(breakdown.selected_marker, interner.get_or_intern("Later"));
}

TEST(FrameBreakdownStateDeathTest, AToggleNameTheInternerCannotTakeStopsTheProgram) {
  const ToggleGuard toggle("Never interned");
  // With a capacity of 0 the interner can take no name. The frame is empty as well, so the
  // toggle's name is the one that fails.
  MarkerNameInterner full(0);
  FrameBreakdown breakdown;
  // The statement runs in a child process, so this test carries on after the abort and its guard
  // still restores the toggle.
  EXPECT_DEATH(breakdown.frame_step(full, {}), "Failed to get or intern string");
}

}  // namespace
}  // namespace tavik_frame_breakdown
