/*
 * Checks the timing plot from number formatting up to a drawn, hovered widget. Pure helpers are
 * called directly with tables of inputs, including NaN and out-of-range values. The widget test
 * draws a history in a headless interface, reads tick marks and geometry from the response, and
 * uses that geometry to aim the mouse at a data point. X values are positions in the history and y
 * values are nanoseconds.
 */
#include "tavik_frame_breakdown/timing_plot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavik_frame_breakdown/testing/headless_interface.hpp"

namespace tavik_frame_breakdown {
namespace {

using tavik_interface::PlotResponse;

Duration plot_ns(std::uint64_t value) { return Duration::from_nanoseconds(value); }

// The position is cut to a whole number and added to the offset: 99 + 150 gives 249 and 2.9 gives
// 2. Negative and NaN positions count as zero, and a sum beyond 64 bits stops at the largest value
// instead of wrapping.
TEST(TimingPlotLabels, SampleNumbersAndDurationsSaturate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::tuple<double, std::uint64_t, const char*> samples[] = {
      {0.0, 150, "150"},
      {99.0, 150, "249"},
      {2.9, 0, "2"},
      {-4.0, 7, "7"},
      {nan, 3, "3"},
      {1e30, 0, "18446744073709551615"},
      {5.0, ~std::uint64_t{0}, "18446744073709551615"},
  };
  for (const auto& [x, offset, text] : samples) EXPECT_EQ(format_sample_number(x, offset), text) << x;
  // Ticks are cut to whole nanoseconds before formatting, so 999.9 reads 999.000ns and does not
  // round up to the next unit.
  const std::pair<double, const char*> ticks[] = {{-250.0, "0.000ns"},
                                                  {nan, "0.000ns"},
                                                  {16'666'667.0, "16.667ms"},
                                                  {2'500'000.0, "2.500ms"},
                                                  {999.9, "999.000ns"}};
  for (const auto& [y, text] : ticks) EXPECT_EQ(format_duration_tick(y), text) << y;
  EXPECT_EQ(format_plot_label("ignored", {99.0, 2'500'000.0}, 150), "x: 249\ny: 2.500ms");
}

TEST(TimingPlotLabels, TheSideIsTheSmallerAvailableExtent) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN extent is passed over in favour of the other one, whichever side it is on.
  const std::pair<ImVec2, float> cases[] = {
      {ImVec2(200, 600), 200}, {ImVec2(700, 300), 300}, {ImVec2(nan, 300), 300}, {ImVec2(250, nan), 250}};
  for (const auto& [available, side] : cases)
    EXPECT_EQ(plot_side(available), side) << available.x << "x" << available.y;
}

TEST(TimingPlot, NumbersThePointsFromTheSampleOffsetAndLabelsTheHoveredPoint) {
  testing::HeadlessInterface ui;
  History history;
  // Points 0 to 98 climb from 1.00 ms to 1.98 ms; the last, at x = 99, sits on the maximum of 2.5
  // ms.
  for (std::uint64_t i = 0; i < 99; ++i) history.push_back(plot_ns(1'000'000 + i * 10'000));
  history.push_back(plot_ns(2'500'000));
  PlotResponse response;
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 700));  // narrow and tall: a square as wide as the space
    ImGui::Begin("plot window");
    const float width = ImGui::GetContentRegionAvail().x;
    response = plot(history, 150, plot_ns(1'000'000), plot_ns(2'500'000));
    EXPECT_FLOAT_EQ(response.area.GetWidth(), width);
    ImGui::End();
  };
  ui.frame(draw);
  // The x marks' labels are sample numbers: the widget's tick value plus 150.
  ASSERT_FALSE(response.x_marks.empty());
  for (const auto& mark : response.x_marks) {
    EXPECT_EQ(mark.label, format_sample_number(mark.mark.value, 150));
  }
  EXPECT_EQ(response.x_marks.front().label, "150");
  for (const auto& mark : response.y_marks) EXPECT_EQ(mark.label, format_duration_tick(mark.mark.value));
  EXPECT_GE(response.bounds.max_x, 99.0);

  // Hover the newest point.
  const tavik_interface::PlotTransform transform(response.area, response.bounds);
  // Just inside the right edge, where the newest point sits.
  const ImVec2 newest = transform.screen({99.0, 2'500'000.0});
  // Two pixels left of the point keeps the pointer inside the plot area. The position comes from
  // the earlier response, so it holds only while the window keeps the same place and size.
  ui.mouse(ImVec2(newest.x - 2, newest.y), false);
  ui.frame(draw);
  ui.frame(draw);
  ASSERT_TRUE(response.hover_text.has_value());
  EXPECT_EQ(*response.hover_text, "x: 249\ny: 2.500ms");
}

TEST(TimingPlot, ItemsAreTheHistoryThenTheMinimumThenTheMaximum) {
  using Points = std::vector<std::pair<double, double>>;
  // With fewer than two points the limit lines would have no length, so they run from -0.5 to 0.5;
  // three points give 0 to 2.
  const struct {
    History history;
    Points line, minimum, maximum;
  } cases[] = {
      {{}, {}, {{-0.5, 3}, {0.5, 3}}, {{-0.5, 9}, {0.5, 9}}},
      {{plot_ns(4)}, {{0, 4}}, {{-0.5, 3}, {0.5, 3}}, {{-0.5, 9}, {0.5, 9}}},
      {{plot_ns(4), plot_ns(8), plot_ns(6)}, {{0, 4}, {1, 8}, {2, 6}}, {{0, 3}, {2, 3}}, {{0, 9}, {2, 9}}},
  };
  const auto points = [](const tavik_interface::PlotLine& line) {
    Points out;
    for (const auto& p : line.points) out.emplace_back(p.x, p.y);
    return out;
  };
  for (const auto& c : cases) {
    const auto lines = timing_plot_lines(c.history, plot_ns(3), plot_ns(9));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(points(lines[0]), c.line);
    EXPECT_EQ(points(lines[1]), c.minimum);
    EXPECT_EQ(points(lines[2]), c.maximum);
    EXPECT_EQ(lines[0].width, 1.5f);
    EXPECT_EQ(lines[1].width, 1.0f);
    EXPECT_EQ(lines[2].width, 1.0f);
  }
}

}  // namespace
}  // namespace tavik_frame_breakdown
