// The score screen's plot maths: points from hand-made frame and metrics
// columns, stacking, the energy overlay's scale, zoom and pan, and the texts
// of axes, hover labels and readouts.
#include "orsane_ui/score_plots.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orsane_ui::score_plots {
namespace {

using Kind = PowerSample::Kind;

// Flattens points into pairs so whole results compare with == in one EXPECT_EQ. The comparison is
// exact, so expected values built on this helper must be the very doubles the arithmetic yields.
std::vector<std::pair<double, double>> pairs(const std::vector<PlotPoint>& points) {
  std::vector<std::pair<double, double>> out;
  for (const PlotPoint& p : points) out.emplace_back(p.x, p.y);
  return out;
}

TEST(ScorePlots, SimulationFramesAndDurationTexts) {
  EXPECT_EQ(simulation_frame(1.0), 60U);
  // The frame is seconds times 60, cut and not rounded: 0.0166 s gives 0.996, which is still frame
  // 0.
  EXPECT_EQ(simulation_frame(0.0166), 0U);
  EXPECT_EQ(simulation_frame(1.5), 90U);
  EXPECT_EQ(simulation_frame(-3.0), 0U);
  // Out of range times clamp to the ends of an unsigned 32-bit number: -3 s gives 0, and 1e12 s
  // gives 4294967295 instead of wrapping.
  EXPECT_EQ(simulation_frame(1e12), 4294967295U);
  // The unit follows the size of the value. The short text has two fixed decimals, so 16.666 ms
  // rounds to 16.67ms, while the full text keeps the digits it has and drops trailing zeros. Zero
  // falls through to nanoseconds.
  const struct {
    double seconds;
    std::string short_text, full_text;
  } cases[] = {
      {0.016666, "16.67ms", "16.666ms"},
      {1.5, "1.50s", "1.5s"},
      {0.000002, "2.00\u03bcs", "2\u03bcs"},
      {0.0, "0.00ns", "0ns"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(short_duration(c.seconds), c.short_text) << c.seconds;
    EXPECT_EQ(full_duration(c.seconds), c.full_text) << c.seconds;
  }
}

TEST(ScorePlots, FramePointsTakeMissingTimesAsZero) {
  orsane_datakit::FrameTimingColumns frames;
  frames.simulation_time_ns = orsane_datakit::ColumnArray(std::vector<std::uint64_t>{0, 16'000'000, 1'500'000'000});
  // Slot 2 of gpu_ns is what SeriesCategory::Rasterization reads, and slot 0 below is Raytracing.
  // Nanoseconds become seconds on both axes, so 2'000'000 plots as 0.002. The null in the middle
  // still yields a point, which keeps one point per frame.
  frames.gpu_ns[2] = orsane_datakit::ColumnArray::from_optional(
      std::vector<std::optional<std::uint64_t>>{2'000'000, std::nullopt, 4'000'000});
  EXPECT_EQ(pairs(collect_plot_points(frames, SeriesCategory::Rasterization)),
            (std::vector<std::pair<double, double>>{{0.0, 0.002}, {0.016, 0.0}, {1.5, 0.004}}));
  // A column of another type is no data, not a crash.
  frames.gpu_ns[0] = orsane_datakit::ColumnArray(std::vector<double>{1.0, 2.0, 3.0});
  EXPECT_TRUE(collect_plot_points(frames, SeriesCategory::Raytracing).empty());
  EXPECT_TRUE(collect_plot_points(frames, SeriesCategory::EnergyUsage).empty());
}

TEST(ScorePlots, StackedLinesNeverDecreaseAndTheTopReachesYMax) {
  const std::vector<PlotPoint> a = {{0, 0.004}, {1, 0.002}, {2, 0.006}};
  // The fourth point lies past the three frames asked for; if it were counted, its 9.0 would
  // become y_max.
  const std::vector<PlotPoint> b = {{0, 0.001}, {1, 0.003}, {2, 0.0}, {3, 9.0}};
  const Stacked stacked = stack_series({&a, &b}, 3);
  ASSERT_EQ(stacked.series.size(), 2U);
  ASSERT_EQ(stacked.series[1].size(), 3U) << "points past the frames are not stacked";
  double top = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_GE(stacked.series[1][i].y, stacked.series[0][i].y);
    top = std::max(top, stacked.series[1][i].y);
  }
  EXPECT_DOUBLE_EQ(stacked.y_max, top);
  // The sums per frame are 0.005, 0.005 and 0.006, so the last frame sets the top although b adds
  // nothing there.
  EXPECT_DOUBLE_EQ(stacked.y_max, 0.006);
}

TEST(ScorePlots, TheOverlayScaleMeetsTheHighestTotalAndZeroPowerHasNone) {
  // The NAN must not win or spoil the search for the peak: the highest reading stays 250 W, which
  // gives a scale of 0.02 / 250 = 0.00008. The axis label divides by that scale to get back to
  // watts.
  const std::vector<PlotPoint> power = {{0, 100}, {1, 250}, {2, NAN}};
  const auto scale = overlay_scale(0.02, power);
  ASSERT_TRUE(scale.has_value());
  EXPECT_DOUBLE_EQ(250 * *scale, 0.02);
  EXPECT_EQ(power_axis_label(0.02, scale), "250W");
  // With a peak of zero the division has no finite result, so there is no scale at all, the same
  // as for an empty series.
  EXPECT_EQ(overlay_scale(0.02, {{0, 0}, {1, 0}}), std::nullopt);
  EXPECT_EQ(overlay_scale(0.02, {}), std::nullopt);
  EXPECT_EQ(power_axis_label(0.01, std::nullopt), "") << "no scale: an axis without labels";
}

// Builds samples of an energy counter from pairs of seconds and total joules. The power field
// stays empty, and llround keeps a product such as 0.5 * 1e9 from losing a nanosecond to
// truncation.
std::vector<PowerSample> energy(std::vector<std::pair<double, double>> readings) {
  std::vector<PowerSample> samples;
  for (const auto& [seconds, joules] : readings) {
    samples.push_back({Kind::Energy, std::nullopt, joules, static_cast<std::uint64_t>(std::llround(seconds * 1e9))});
  }
  return samples;
}

TEST(ScorePlots, PowerPointsFromReadingsAndFromAnEnergyCounter) {
  using P = std::vector<std::pair<double, double>>;
  // The reading without a value is left out, not drawn as zero, so the line runs straight from 1 s
  // to 2 s.
  const std::vector<PowerSample> readings = {{Kind::Power, 100.0, 0, 1'000'000'000},
                                             {Kind::Power, std::nullopt, 0, 1'500'000'000},
                                             {Kind::Power, 120.0, 0, 2'000'000'000}};
  // An energy counter gives watts per interval, as joules gained over seconds passed: 10 to 60 J
  // in 0.5 s is 100 W. Each interval adds two points of equal height, one at each end, so the line
  // is a staircase. In the last case the interval after the repeated time stamp starts from the
  // later reading: (250 - 150) / 1 is 100 W, where starting from 100 J would give 150 W.
  const struct {
    std::vector<PowerSample> samples;
    P points;
  } cases[] = {
      {{}, {}},
      {readings, {{1.0, 100}, {2.0, 120}}},
      {energy({{0, 10}, {0.5, 60}, {1.5, 160}}), {{0, 100}, {0.5, 100}, {0.5, 100}, {1.5, 100}}},
      {energy({{0, 0}, {1, 100}, {2, 300}}), {{0, 100}, {1, 100}, {1, 200}, {2, 200}}},
      // Two readings at one time stamp have no interval: skipped, no infinite power.
      {energy({{0, 0}, {1, 100}, {1, 150}, {2, 250}}), {{0, 100}, {1, 100}, {1, 100}, {2, 100}}},
  };
  for (const auto& c : cases) EXPECT_EQ(pairs(power_plot_points(c.samples)), c.points) << c.samples.size();
}

TEST(ScorePlots, SmoothingAveragesCentredGroups) {
  const std::vector<PowerSample> readings = {
      {Kind::Power, 10.0, 0, 0}, {Kind::Power, 20.0, 0, 1'000'000'000}, {Kind::Power, 60.0, 0, 2'000'000'000}};
  const auto ys = [](const std::vector<PlotPoint>& points) {
    std::vector<double> out;
    for (const PlotPoint& p : points) out.push_back(p.y);
    return out;
  };
  // A group of three is cut short at the ends and divided by what it holds: (10 + 20) / 2 = 15,
  // then 90 / 3 = 30, then (20 + 60) / 2 = 40. A group of one changes nothing.
  EXPECT_EQ(ys(power_plot_points(readings, 3)), (std::vector<double>{15, 30, 40}));
  EXPECT_EQ(ys(power_plot_points(readings, 1)), (std::vector<double>{10, 20, 60}));
  // Both points of an energy interval keep one smoothed value.
  EXPECT_EQ(ys(power_plot_points(energy({{0, 0}, {1, 100}, {2, 300}}), 3)), (std::vector<double>{150, 150, 150, 150}));
}

TEST(ScorePlots, MetricsColumnsBecomePowerSamples) {
  orsane_datakit::MetricsColumns metrics;
  metrics.sample_time_ns = orsane_datakit::ColumnArray(std::vector<std::uint64_t>{0, 1'000'000'000});
  metrics.gpu_power_w = orsane_datakit::ColumnArray::from_optional(std::vector<std::optional<double>>{50.0, 70.0});
  EXPECT_EQ(pairs(power_plot_points(power_samples(metrics))),
            (std::vector<std::pair<double, double>>{{0, 50}, {1, 70}}));
  metrics.gpu_power_w =
      orsane_datakit::ColumnArray::from_optional(std::vector<std::optional<double>>{std::nullopt, 70.0});
  // With a gap in the power column and a full energy column, the samples come from energy: 40 J in
  // 1 s plots as 40 W, and the 70 W reading does not appear.
  metrics.gpu_energy_j = orsane_datakit::ColumnArray(std::vector<double>{0.0, 40.0});
  EXPECT_EQ(pairs(power_plot_points(power_samples(metrics))),
            (std::vector<std::pair<double, double>>{{0, 40}, {1, 40}}));
  metrics.gpu_energy_j = orsane_datakit::ColumnArray(std::vector<double>{0.0});  // shorter than the times
  // A length mismatch drops the samples altogether; the one power reading still present is not
  // used either.
  EXPECT_TRUE(power_samples(metrics).empty());
}

TEST(ScorePlots, ZoomAndPanKeepTheRangeNearTheData) {
  const Range range{0, 10};
  EXPECT_EQ(zoom_plot_x(range, 5, 1.0, 0, 10), range);
  EXPECT_EQ(zoom_plot_x({2, 2.5}, 2.2, 2.0, 0, 10), (Range{2, 2.5})) << "half a second is the closest zoom";
  // The zoom divides the distance from the centre to each edge by the factor, so the centre keeps
  // its place on screen: 5 - 5 / 2 = 2.5 and 5 + 5 / 2 = 7.5.
  EXPECT_EQ(zoom_plot_x(range, 5, 2.0, 0, 10), (Range{2.5, 7.5}));
  // Zooming out stops 5 % of the new width past the data.
  const Range out = zoom_plot_x(range, 5, 0.5, 0, 10);
  EXPECT_DOUBLE_EQ(out.lo, -1.0);
  EXPECT_DOUBLE_EQ(out.hi, 11.0);
  EXPECT_EQ(pan_plot_x({2, 4}, 1, 0, 10), (Range{3, 5}));
  EXPECT_EQ(pan_plot_x({-0.1, 1.9}, -1, 0, 10), (Range{-0.1, 1.9})) << "already before lo";
  EXPECT_EQ(pan_plot_x({8.5, 10.5}, 1, 0, 10), (Range{8.5, 10.5})) << "already after hi";
  // Each edge is limited by itself, so the width may shrink: the shift gives -1 to 1, and the
  // lower edge then stops at -0.1, which is 5 % of the old width of 2.
  const Range clamped = pan_plot_x({0, 2}, -1, 0, 10);
  EXPECT_DOUBLE_EQ(clamped.lo, -0.1);
  EXPECT_DOUBLE_EQ(clamped.hi, 1.0);
}

TEST(ScorePlots, TheViewFollowsTheWheelAndTheDragOnlyOverThePlot) {
  const Range range{0, 10};
  EXPECT_DOUBLE_EQ(wheel_zoom_factor(0.0F), 1.0);
  // Each wheel step multiplies by 1.1, so two steps give 1.21, and a step back is the exact
  // inverse, which lets equal steps in and out cancel.
  EXPECT_DOUBLE_EQ(wheel_zoom_factor(2.0F), 1.21);
  EXPECT_DOUBLE_EQ(wheel_zoom_factor(-1.0F), 1.0 / 1.1);
  // The pointer is in the units of the range, while drag and width share a screen unit, so only
  // their ratio counts. Cases that leave zoom out rely on its default keeping the width.
  const struct {
    const char* what;
    PlotGesture gesture;
    Range expected;
  } cases[] = {
      {"off the plot", {.hovered = false, .held = true, .pointer = 5, .drag = 50, .width = 100, .zoom = 2}, range},
      {"a wheel zooms about the pointer", {.hovered = true, .pointer = 2, .width = 100, .zoom = 2}, {1, 6}},
      // Dragging 10 of 100 points to the left shows a tenth of the range later, up to 5 % past the data...
      {"a drag pans", {.hovered = true, .held = true, .pointer = 5, .drag = -10, .width = 100}, {1, 10.5}},
      {"a move without the button", {.hovered = true, .held = false, .pointer = 5, .drag = -10, .width = 100}, range},
      // ... and a drag with the wheel pans ({-0.5, 9}) before it zooms about the pointer.
      {"a drag then the wheel",
       {.hovered = true, .held = true, .pointer = 6, .drag = 10, .width = 100, .zoom = 2},
       {2.75, 7.5}},
  };
  for (const auto& c : cases) {
    const Range got = plot_view_step(range, c.gesture, 0, 10);
    EXPECT_DOUBLE_EQ(got.lo, c.expected.lo) << c.what;
    EXPECT_DOUBLE_EQ(got.hi, c.expected.hi) << c.what;
  }
}

TEST(ScorePlots, LinesAreCutWhereTheyLeaveTheView) {
  const std::vector<PlotPoint> line{{0, 0}, {1, 10}, {2, 20}, {3, 30}, {4, 40}};
  // A cut adds an interpolated point on the edge of the view: at 0.5 the line from 0 to 10 is at
  // 5. A view that reaches past the data adds nothing there, and an edge that falls on a point
  // does not double it.
  const struct {
    Range view;
    std::vector<std::pair<double, double>> expected;
  } cases[] = {
      {{0, 4}, {{0, 0}, {1, 10}, {2, 20}, {3, 30}, {4, 40}}},
      {{0.5, 2.25}, {{0.5, 5}, {1, 10}, {2, 20}, {2.25, 22.5}}},
      {{1.25, 1.75}, {{1.25, 12.5}, {1.75, 17.5}}},  // inside one segment
      {{-1, 1}, {{0, 0}, {1, 10}}},
      {{5, 6}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pairs(clip_line(line, c.view)), c.expected) << c.view.lo << ".." << c.view.hi;
  // A staircase keeps both points of its steps.
  EXPECT_EQ(pairs(clip_line({{0, 100}, {1, 100}, {1, 200}, {2, 200}}, {0.5, 1.5})),
            (std::vector<std::pair<double, double>>{{0.5, 100}, {1, 100}, {1, 200}, {1.5, 200}}));
}

TEST(ScorePlots, HoverAndAxisTexts) {
  EXPECT_EQ(series_point_label(SeriesCategory::EnergyUsage, "Energy Usage", {1.5, 12.345}),
            "Energy Usage: 12.35W\nTime: 1.50s\nFrametime Frame: 90");
  EXPECT_EQ(series_point_label(SeriesCategory::Compute, "Compute", {1.0, 0.002}),
            "Compute\nTime: 1.00s\nFrame: 60\nPass: 2.00ms");
  // The label passed in must belong to the category; otherwise the text is empty and no hover
  // label is built from the wrong series.
  EXPECT_EQ(series_point_label(SeriesCategory::Compute, "Raytracing", {1.0, 0.002}), "");
  EXPECT_EQ(power_point_label({1.25, 12.5}, 2, 20), "Power: 12.50W\nTime: 1.25s\nFrame: 75");
  // The last two arguments are the upper limits of x and y, and a point beyond either has no
  // label: here 3 is past 2.
  EXPECT_EQ(power_point_label({3, 12.5}, 2, 20), "");
  EXPECT_EQ(duration_axis_label(0.016666, 0.02), "16.666ms  ");
  // Ticks above the maximum or below zero stay blank, which matters because zoom and pan can show
  // a margin outside the data.
  EXPECT_EQ(duration_axis_label(0.03, 0.02), "");
  EXPECT_EQ(duration_axis_label(-0.001, 0.02), "");
  EXPECT_EQ(watts_axis_label(250.34, 300), "250.3W  ");
  EXPECT_EQ(watts_axis_label(301, 300), "");
  EXPECT_EQ(frame_axis_label(1.0, 2.0), "\n60");
}

TEST(ScorePlots, TheEnergyReadoutShowsWattsNotThePlottedHeight) {
  // One slot per category, found by index: 2 is Rasterization and 6 is Energy Usage. The slots
  // left empty stand for series without data.
  std::vector<std::vector<PlotPoint>> plain(kSeriesCategories);
  plain[2] = {{0.0, 0.004}, {1.0, 0.006}};
  const double scale = 0.0001;  // 0.006 s of frame time for 60 W
  // The energy slot holds plotted heights, watts times scale, so the readout has to divide by the
  // scale: 0.006 / 0.0001 = 60 W. The other slots hold seconds and are shown as they are.
  plain[6] = {{0.0, 50 * scale}, {1.0, 60 * scale}};
  const std::vector<double> totals = {0.004, 0.006};
  // The point at 1.0 s is the second frame, so the total comes from totals[1], 0.006 s, shown as
  // 6.00ms.
  const auto energy_rows = frame_time_readout("Energy Usage", {1.0, 60 * scale}, plain, totals, scale);
  ASSERT_TRUE(energy_rows.has_value());
  EXPECT_EQ(*energy_rows, (Readout{{"Category", "Energy Usage"},
                                   {"Energy consumption", "60.00W"},
                                   {"Total frame time", "6.00ms"},
                                   {"Simulation frame", "60"},
                                   {"Simulation time", "1.00s"}}));
  const auto raster = frame_time_readout("Rasterization", {0.0, 0.004}, plain, totals, scale);
  ASSERT_TRUE(raster.has_value());
  EXPECT_EQ((*raster)[1], (std::pair<std::string, std::string>{"Category time", "4.00ms"}));
  EXPECT_EQ(frame_time_readout("Not a series", {0, 0}, plain, totals, scale), std::nullopt);
  EXPECT_EQ(frame_time_readout("Compute", {0, 0}, plain, totals, scale), std::nullopt) << "no points for it";
  EXPECT_EQ(power_readout({1.0, 40}, 2, 50)->front().second, "40.00W");
  // 60 W is above the limit of 50, so there is no readout, by the same bounds rule as the hover
  // label.
  EXPECT_EQ(power_readout({1.0, 60}, 2, 50), std::nullopt);
}

}  // namespace
}  // namespace orsane_ui::score_plots
