// The "Frame breakdown" window drawn in a headless interface.
#include <gtest/gtest.h>

#include "tavik_frame_breakdown/frame_breakdown.hpp"
#include "tavik_frame_breakdown/testing/headless_interface.hpp"
#include "tavik_frame_breakdown/toggles.hpp"

namespace tavik_frame_breakdown {
namespace {

using testing::command_buffer;
using testing::timing;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Draws the whole window over two command buffers and hands back the frame's text for matching.
// The breakdown keeps its history and counters between draws, so tests can draw several frames and
// inspect the state in between.
class FrameBreakdownWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The toggle outlives the fixture, so its value is kept here, cleared for a known start and
    // restored in TearDown.
    previous_ = kBreakdownMarker.get();
    kBreakdownMarker.set(std::nullopt);
    const MarkerKey clear = *interner_.get_or_intern("Clear");
    const MarkerKey lighting = *interner_.get_or_intern("Lighting");
    // Command buffer 0 spans 0 to 1 ms, with 0.6 ms of Lighting; buffer 1 spans 1 to 3.5 ms,
    // Lighting alone.
    results_ = {command_buffer({timing(clear, 0, 400'000), timing(lighting, 400'000, 1'000'000)}),
                command_buffer({timing(lighting, 1'000'000, 3'500'000)})};
  }
  void TearDown() override { kBreakdownMarker.set(previous_); }

  std::string draw(bool& open, std::optional<ProfilingResults> results) {
    return ui_.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1200, 700));
      breakdown_.window(interner_, open, results);
    });
  }

  testing::HeadlessInterface ui_;
  MarkerNameInterner interner_;
  FrameBreakdown breakdown_;
  std::vector<CommandBufferProfilingResult> results_;
  std::optional<std::string> previous_;
};

TEST_F(FrameBreakdownWindow, ShowsOneOpenSectionPerCommandBufferWithItsTime) {
  bool open = true;
  const std::string text = draw(open, results_);
  EXPECT_TRUE(contains(text, "Cmd Buffer 0 (1.000ms)")) << text;
  EXPECT_TRUE(contains(text, "Cmd Buffer 1 (2.500ms)")) << text;
  // Both sections are open: their tables show the rows and totals.
  EXPECT_TRUE(contains(text, "Total duration")) << text;
  EXPECT_TRUE(contains(text, "Lighting")) << text;
  EXPECT_TRUE(contains(text, "600.000\u00b5s")) << text;
  // With a single sample the average equals the frame time, 3.5 ms from the first start to the
  // last end.
  EXPECT_TRUE(contains(text, "Frame time: 3.500ms")) << text;
  EXPECT_TRUE(contains(text, "Average:    3.500ms")) << text;
  EXPECT_TRUE(contains(text, "Total Frame time")) << text;
  EXPECT_TRUE(contains(text, "Click deselect current plot")) << text;
  EXPECT_EQ(breakdown_.frame_samples, 1u);
}

TEST_F(FrameBreakdownWindow, ASelectedMarkerIsPlottedUnderItsName) {
  bool open = true;
  draw(open, results_);
  breakdown_.select_marker(*interner_.get_or_intern("Lighting"));
  const std::string text = draw(open, results_);
  EXPECT_TRUE(contains(text, "Lighting")) << text;
  EXPECT_FALSE(contains(text, "Total Frame time")) << text;
  // Only the draw after the selection adds a sample, and it is the 0.6 ms Lighting timing of the
  // first command buffer, not the sum of 3.1 ms over both.
  EXPECT_EQ(breakdown_.marker_history, (History{Duration::from_nanoseconds(600'000)}));
  EXPECT_TRUE(contains(text, "Avg: 600.000\u00b5s")) << text;
}

TEST_F(FrameBreakdownWindow, WithoutResultsOrWhileClosedTheStateStaysUntouched) {
  bool open = true;
  const std::string text = draw(open, std::nullopt);
  EXPECT_TRUE(contains(text, "No results available")) << text;
  EXPECT_FALSE(contains(text, "Cmd Buffer")) << text;
  bool closed = false;
  // Results are passed in, yet a closed window must draw nothing and leave the counters at zero.
  for (int frame = 0; frame < 10; ++frame) EXPECT_FALSE(contains(draw(closed, results_), "Frame breakdown"));
  EXPECT_EQ(breakdown_.frame_samples, 0u);
  EXPECT_TRUE(breakdown_.frame_history.empty());
  draw(open, std::vector<CommandBufferProfilingResult>{});  // an empty list still pushes a zero frame time
  EXPECT_EQ(breakdown_.frame_history, (History{Duration{}}));
}

// Draws the pass table by itself in a host window, so the selection and the search can be set
// directly on the breakdown without the rest of its window.
class PassTableWidget : public ::testing::Test {
 protected:
  void SetUp() override {
    shadows_ = *interner_.get_or_intern("Shadows");
    post_ = *interner_.get_or_intern("Post");
    // This name has a key but no timing, for the case of a selection that matches no row.
    absent_ = *interner_.get_or_intern("Absent");
    markers_ = {timing(shadows_, 0, 1'000), timing(post_, 1'000, 3'000), timing(shadows_, 3'000, 3'500)};
  }
  std::string draw() {
    return ui_.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(700, 400));
      ImGui::Begin("table");
      breakdown_.pass_table(interner_, markers_);
      ImGui::End();
    });
  }

  testing::HeadlessInterface ui_;
  MarkerNameInterner interner_;
  FrameBreakdown breakdown_;
  MarkerKey shadows_ = 0, post_ = 0, absent_ = 0;
  std::vector<MarkerTiming> markers_;
};

TEST_F(PassTableWidget, RowsOfTheSelectedMarkerAloneTakeTheAccentColour) {
  const struct {
    std::optional<MarkerKey> selected;
    bool accent;
  } cases[] = {{std::nullopt, false}, {absent_, false}, {shadows_, true}, {post_, true}};
  for (const auto& c : cases) {
    breakdown_.selected_marker = c.selected;
    draw();
    EXPECT_EQ(testing::HeadlessInterface::drew_colour(kSelectedMarkerColour), c.accent)
        << (c.selected ? *c.selected : 999);
  }
}

TEST_F(PassTableWidget, TheSearchNarrowsTheRowsAndEveryRowShowsItsMarkersTotal) {
  breakdown_.search_text = "SHAD";
  const std::string text = draw();
  EXPECT_TRUE(contains(text, "Shadows")) << text;
  EXPECT_FALSE(contains(text, "Post")) << text;
  EXPECT_TRUE(contains(text, "1.500\u00b5s")) << text;  // the total of both Shadows rows
  // The second Shadows row lasts 500 ns, from 3000 to 3500. No marker total has this value, so it
  // can only be the row's own duration.
  EXPECT_TRUE(contains(text, "500.000ns")) << text;
}

TEST_F(PassTableWidget, ClickingAMarkerNameSelectsItWithAFreshHistory) {
  // A leftover sample makes the reset visible: selecting must clear both the history and the
  // counter.
  breakdown_.marker_history = {Duration{1, 0}};
  breakdown_.marker_samples = 1;
  draw();
  // Down the marker column until a click lands on a name (the header row only
  // changes the sort).
  for (float y = 20; y < 200 && !breakdown_.selected_marker; y += 3) {
    // A click takes three draws: pointer over the spot, button down, button up. Press and release
    // fall in different frames so that the interface sees both states, and the 3 pixel steps keep
    // a text row from being skipped.
    ui_.mouse(ImVec2(100, y), false);
    draw();
    ui_.mouse(ImVec2(100, y), true);
    draw();
    ui_.mouse(ImVec2(100, y), false);
    draw();
  }
  ASSERT_TRUE(breakdown_.selected_marker.has_value());
  // Which name is hit first depends on the row order and layout, so either marker will do.
  EXPECT_TRUE(*breakdown_.selected_marker == shadows_ || *breakdown_.selected_marker == post_);
  EXPECT_TRUE(breakdown_.marker_history.empty());
  EXPECT_EQ(breakdown_.marker_samples, 0u);
}

}  // namespace
}  // namespace tavik_frame_breakdown
