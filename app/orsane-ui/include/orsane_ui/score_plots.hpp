#pragma once
// The maths of the score screen's plots, apart from drawing: the frame-time
// points of each category and their stacking, the power points made of the
// run's metrics samples, the energy overlay's scale, the zoom and pan of a
// plot's horizontal range, and the texts of its axes and hover labels.
// Plain functions of their arguments; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orsane_benchmark/run_record.hpp"
#include "orsane_ui/score_labels.hpp"
#include "tavik_interface/plot.hpp"

namespace orsane_ui::score_plots {

using tavik_interface::PlotPoint;

// The simulation frame shown at `seconds`: sixty a second, truncated, saturated to 32 bits.
std::uint32_t simulation_frame(double seconds);

// The largest of s, ms, μs and ns in which the value is at least 1: with two
// decimals ("16.67ms"), or with as many as the nanoseconds need ("16.666ms").
std::string short_duration(double seconds);
std::string full_duration(double seconds);

// One point a measured frame: (its time stamp, the category's GPU time) in
// seconds, a missing time as 0. A column of another type gives no points.
std::vector<PlotPoint> collect_plot_points(const orsane_datakit::FrameTimingColumns& frames, SeriesCategory category);

// Each series put on top of the ones before it, frame by frame; the totals
// of `frame_count` slots; the largest total.
struct Stacked {
  std::vector<std::vector<PlotPoint>> series;
  std::vector<double> totals;
  double y_max = 0.0;
};
Stacked stack_series(const std::vector<const std::vector<PlotPoint>*>& series, std::size_t frame_count);

// The factor that lays the power line over the frame-time axis, so that its
// peak meets the highest stacked total; none when no power was drawn (every
// sample 0), whose overlay then has no scale to label.
std::optional<double> overlay_scale(double stacked_max, const std::vector<PlotPoint>& power);

// One metrics sample of a GPU as the power plot reads it.
struct PowerSample {
  enum class Kind : std::uint8_t { Power, Energy };
  Kind kind = Kind::Power;
  std::optional<double> watts;
  double joules = 0.0;
  std::uint64_t time_ns = 0;
};
// The run's samples: power readings when the first sample has one, else its energy counter.
std::vector<PowerSample> power_samples(const orsane_datakit::MetricsColumns& metrics);

// (seconds, watts): the power readings present, or a staircase of the average
// power between consecutive energy readings. A pair of readings at the same
// time (or going back in time) has no interval to divide by and is skipped.
std::vector<PlotPoint> power_plot_points(const std::vector<PowerSample>& samples);
// As above, each point's power the mean of the `window` readings centred on
// it (clipped at both ends); below 2 nothing is smoothed.
std::vector<PlotPoint> power_plot_points(const std::vector<PowerSample>& samples, std::size_t window);

// A visible horizontal range.
struct Range {
  double lo = 0.0;
  double hi = 0.0;
  friend bool operator==(const Range&, const Range&) = default;
};
// Zoomed by `factor` about `pointer` (above 1 zooms in; not below half a
// second), kept within 5 % of the new width past [lo, hi].
Range zoom_plot_x(Range range, double pointer, double factor, double lo, double hi);
// Moved by `shift` plot units; not further out once past a limit, and within 5 % of its width past [lo, hi].
Range pan_plot_x(Range range, double shift, double lo, double hi);

// The zoom factor of `wheel` notches of the mouse wheel: 1.1 a notch away
// from the user (zooming in), its inverse a notch towards them.
double wheel_zoom_factor(float wheel);

// The pointer over a plot in one frame.
struct PlotGesture {
  bool hovered = false;  // over the plot's data area
  bool held = false;     // with the primary button down
  double pointer = 0.0;  // its x in plot units
  float drag = 0.0F;     // its horizontal movement this frame, in points
  float width = 0.0F;    // the data area's width in points
  double zoom = 1.0;     // this frame's zoom factor
};
// The range after one frame of `gesture`: a drag pans it with the pointer,
// then the zoom scales it about the pointer, both kept near [lo, hi]. A
// pointer off the plot leaves it as it is.
Range plot_view_step(Range range, const PlotGesture& gesture, double lo, double hi);

// The part of `line` (x ascending) that lies within `range`, cut where it
// crosses either end.
std::vector<PlotPoint> clip_line(const std::vector<PlotPoint>& line, Range range);

// Hover labels.
std::string power_point_label(PlotPoint point, double x_max, double y_max);
std::string series_point_label(SeriesCategory category, std::string_view line_name, PlotPoint point);

// Axis labels; empty outside the labelled ticks.
std::string duration_axis_label(double value, double bound);
std::string power_axis_label(double value, std::optional<double> scale);
std::string watts_axis_label(double value, double bound);
std::string frame_axis_label(double value, double bound);

// The readout listed beside a plot: (label, value) rows.
using Readout = std::vector<std::pair<std::string, std::string>>;
// The frame-times plot's readout of the hovered `point` on `line_name`, or
// none (the readout keeps its rows) when the line is not a series of `plain`.
// The energy line is drawn scaled: `scale` turns it back into watts.
std::optional<Readout> frame_time_readout(std::string_view line_name, PlotPoint point,
                                          const std::vector<std::vector<PlotPoint>>& plain,
                                          const std::vector<double>& totals, std::optional<double> scale);
std::optional<Readout> power_readout(PlotPoint point, double x_max, double y_max);

}  // namespace orsane_ui::score_plots
