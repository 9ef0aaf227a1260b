/*
 * Turns a run's recorded columns into plot points, stacks and scales the resulting lines, steps
 * the visible time range, and writes the texts for axes and readouts. Frame timings go through
 * collect_plot_points into stack_series; metrics go through power_samples and power_plot_points,
 * and overlay_scale then gives the factor that puts them on the frame-time axis. A point's x is in
 * seconds, and clip_line and frame_time_readout need a line's points in ascending x. Nothing is
 * kept between calls, so the caller holds the range and hands it back to plot_view_step.
 */
#include "orsane_ui/score_plots.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "orsane_i18n/translations.hpp"
#include "tavik_foundation/log.hpp"

namespace orsane_ui::score_plots {

namespace {

constexpr std::string_view kLogTarget = "orsane::ui::score_screen_group::desktop";

// Whole seconds and the remainder are converted apart, since each part fits a double exactly while
// a large nanosecond count might not. 1'500'000'000 ns gives 1 + 0.5 = 1.5.
double seconds_of(std::uint64_t ns) {
  return static_cast<double>(ns / 1'000'000'000ULL) + static_cast<double>(ns % 1'000'000'000ULL) / 1e9;
}

struct Unit {
  double scale;
  const char* symbol;
};

// The unit the value is shown in and the value in it.
std::pair<double, const char*> in_unit(double seconds) {
  // Ordered from the largest unit down, because the loop takes the first one in which the
  // magnitude reaches 1: 0.0025 s fails as seconds and becomes 2.5 ms. Zero, NaN and anything
  // under a nanosecond match none and end as ns.
  constexpr Unit kUnits[] = {{1.0, "s"}, {1e3, "ms"}, {1e6, "\u03bcs"}, {1e9, "ns"}};
  const double magnitude = std::abs(seconds);
  for (const Unit& unit : kUnits) {
    if (magnitude * unit.scale >= 1.0) return {seconds * unit.scale, unit.symbol};
  }
  return {seconds * 1e9, "ns"};
}

std::string watts_text(double watts) { return fmt::format("{:.2f}W", watts); }

bool valid_u64(const orsane_datakit::ColumnArray& column) { return column.type() == orsane_datakit::DataType::kUInt64; }

// The search starts at zero, so an empty, all-NaN or all-negative line gives 0, which
// overlay_scale reads as having nothing to scale.
double largest(const std::vector<PlotPoint>& points) {
  double top = 0.0;
  for (const PlotPoint& p : points) {
    if (!std::isnan(p.y)) top = std::max(top, p.y);
  }
  return top;
}

// Each point's position among the samples: its own for readings, the pair's for an interval.
std::vector<std::pair<std::size_t, PlotPoint>> indexed_points(const std::vector<PowerSample>& samples) {
  std::vector<std::pair<std::size_t, PlotPoint>> points;
  if (samples.empty()) return points;
  // The first sample's kind decides how the whole list is read: as single readings, or as energy
  // counters to be differenced.
  if (samples.front().kind == PowerSample::Kind::Power) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (samples[i].watts) points.push_back({i, {seconds_of(samples[i].time_ns), *samples[i].watts}});
    }
    return points;
  }
  // Counts the intervals kept, not sample positions, so a skipped interval leaves no gap in the
  // numbers.
  std::size_t pair = 0;
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    const PowerSample& a = samples[i];
    const PowerSample& b = samples[i + 1];
    if (a.kind != PowerSample::Kind::Energy || b.kind != PowerSample::Kind::Energy) continue;
    // The times are unsigned: a step backwards would wrap to a huge interval, and equal times
    // would divide by zero.
    if (b.time_ns <= a.time_ns) continue;
    // Mean power over the interval, given to both of its ends so that it draws as a flat step: 10
    // J rising to 16 J over 2 s is 3 W at each end.
    const double watts = (b.joules - a.joules) / seconds_of(b.time_ns - a.time_ns);
    points.push_back({pair, {seconds_of(a.time_ns), watts}});
    points.push_back({pair, {seconds_of(b.time_ns), watts}});
    ++pair;
  }
  return points;
}

}  // namespace

// Counts 60 frames to a second and rounds down, so 1.5 s is frame 90.
std::uint32_t simulation_frame(double seconds) {
  const double frame = std::floor(seconds * 60.0);
  // Written as a negation so that NaN also ends at frame 0; converting NaN or a negative number to
  // an unsigned integer is undefined.
  if (!(frame > 0.0)) return 0;
  // Infinity and values past 32 bits are held at the largest frame number for the same reason.
  if (frame >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(frame);
}

std::string short_duration(double seconds) {
  const auto [value, unit] = in_unit(seconds);
  return fmt::format("{:.2f}{}", value, unit);
}

std::string full_duration(double seconds) {
  const auto [value, unit] = in_unit(seconds);
  // Down to the nanosecond: as many decimals as the unit has nanoseconds' digits.
  const int decimals = std::string_view(unit) == "s" ? 9 : std::string_view(unit) == "ms" ? 6 : 3;
  // Nanoseconds print without a fraction. 0.0015 s first becomes "1.500000" and is then trimmed to
  // "1.5ms".
  std::string text = fmt::format("{:.{}f}", value, std::string_view(unit) == "ns" ? 0 : decimals);
  // Zeros are trimmed only behind a decimal point; otherwise "100ns" would shrink to "1ns".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text + unit;
}

std::vector<PlotPoint> collect_plot_points(const orsane_datakit::FrameTimingColumns& frames, SeriesCategory category) {
  const auto index = static_cast<std::size_t>(category);
  if (index >= frames.gpu_ns.size()) return {};
  const orsane_datakit::ColumnArray& times = frames.simulation_time_ns;
  const orsane_datakit::ColumnArray& gpu = frames.gpu_ns[index];
  // The types are checked before as<std::uint64_t>() reads the columns; a column of another type
  // gives an empty line.
  if (!valid_u64(times) || !valid_u64(gpu)) return {};
  const std::size_t n = std::min(gpu.size(), times.size());
  std::vector<PlotPoint> points;
  points.reserve(n);
  const auto& stamps = times.as<std::uint64_t>();
  const auto& values = gpu.as<std::uint64_t>();
  for (std::size_t i = 0; i < n; ++i) {
    // A null reading becomes 0 instead of being left out, so point i stays frame i. stack_series
    // adds the lines up by that position.
    const double y = gpu.is_null(i) ? 0.0 : seconds_of(values[i]);
    points.push_back({times.is_null(i) ? 0.0 : seconds_of(stamps[i]), y});
  }
  return points;
}

// Draws each series on top of those before it: with 2 ms and 3 ms in one frame, the lines stand at
// 2 ms and 5 ms. The pointers must not be null, and the result's series keep the order of the
// input.
Stacked stack_series(const std::vector<const std::vector<PlotPoint>*>& series, std::size_t frame_count) {
  Stacked stacked;
  stacked.totals.assign(frame_count, 0.0);
  for (const std::vector<PlotPoint>* points : series) {
    std::vector<PlotPoint> emitted;
    // A short series adds nothing to the frames past its end, and points beyond frame_count are
    // dropped, which keeps the index into totals in range.
    const std::size_t n = std::min(points->size(), frame_count);
    emitted.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      stacked.totals[i] += (*points)[i].y;
      emitted.push_back({(*points)[i].x, stacked.totals[i]});
    }
    stacked.series.push_back(std::move(emitted));
  }
  for (const double total : stacked.totals) {
    if (!std::isnan(total)) stacked.y_max = std::max(stacked.y_max, total);
  }
  return stacked;
}

// The factor that lifts the power peak to the top of the stack: 0.02 s over 200 W is 0.0001, so
// 150 W is drawn at 0.015. Without a positive reading there is no factor, which also avoids
// dividing by zero.
std::optional<double> overlay_scale(double stacked_max, const std::vector<PlotPoint>& power) {
  const double power_max = largest(power);
  if (!(power_max > 0.0)) return std::nullopt;
  return stacked_max / power_max;
}

std::vector<PowerSample> power_samples(const orsane_datakit::MetricsColumns& metrics) {
  std::vector<PowerSample> samples;
  const orsane_datakit::ColumnArray& times = metrics.sample_time_ns;
  if (!valid_u64(times)) return samples;
  // A column must cover each timestamp, because the loop below indexes it by the timestamps' row.
  const auto f64 = [](const orsane_datakit::ColumnArray& column, std::size_t rows) {
    return column.type() == orsane_datakit::DataType::kFloat64 && column.size() >= rows;
  };
  const std::size_t rows = times.size();
  // Power readings win when the first one is present; otherwise energy counters are used. The row
  // count is tested before is_null(0) looks at a row.
  const bool power = f64(metrics.gpu_power_w, rows) && rows > 0 && !metrics.gpu_power_w.is_null(0);
  const bool energy = !power && f64(metrics.gpu_energy_j, rows);
  if (!power && !energy) return samples;
  const auto& stamps = times.as<std::uint64_t>();
  for (std::size_t i = 0; i < rows; ++i) {
    PowerSample sample;
    sample.time_ns = stamps[i];
    if (power) {
      // A null reading keeps its sample but leaves watts empty, and indexed_points then makes no
      // point for it.
      if (!metrics.gpu_power_w.is_null(i)) sample.watts = metrics.gpu_power_w.as<double>()[i];
    } else if (metrics.gpu_energy_j.is_null(i)) {
      sample.kind = PowerSample::Kind::Power;  // no reading: a power sample without a value
    } else {
      sample.kind = PowerSample::Kind::Energy;
      sample.joules = metrics.gpu_energy_j.as<double>()[i];
    }
    samples.push_back(sample);
  }
  return samples;
}

std::vector<PlotPoint> power_plot_points(const std::vector<PowerSample>& samples) {
  std::vector<PlotPoint> points;
  for (const auto& [index, point] : indexed_points(samples)) points.push_back(point);
  return points;
}

// A centred moving average over the points' heights; their times stay as they were. A window under
// 2 returns the plain points.
std::vector<PlotPoint> power_plot_points(const std::vector<PowerSample>& samples, std::size_t window) {
  const auto indexed = indexed_points(samples);
  std::vector<PlotPoint> points;
  for (const auto& [index, point] : indexed) points.push_back(point);
  if (window < 2 || indexed.empty()) return points;
  // One value a group of points sharing an index: its first point's power.
  std::vector<std::size_t> group_of(indexed.size());
  std::vector<double> values;
  for (std::size_t i = 0; i < indexed.size(); ++i) {
    // Both ends of an energy interval share an index and count as one value; counting them twice
    // would halve the reach of the window. Indices 0, 0, 1, 1 give two values and the groups 0, 0,
    // 1, 1.
    if (i == 0 || indexed[i].first != indexed[i - 1].first) values.push_back(indexed[i].second.y);
    group_of[i] = values.size() - 1;
  }
  // Running sums with a leading zero, so the sum of values lo to hi - 1 is a single subtraction.
  std::vector<double> sums(values.size() + 1, 0.0);
  for (std::size_t k = 0; k < values.size(); ++k) sums[k + 1] = sums[k] + values[k];
  const std::size_t half = window / 2;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::size_t k = group_of[i];
    // The window is cut at the ends and divided by what remains: with half = 2, the first value is
    // averaged with the two after it, so by 3.
    const std::size_t lo = k >= half ? k - half : 0;
    const std::size_t hi = std::min(values.size(), k + half + 1);
    points[i].y = (sums[hi] - sums[lo]) / static_cast<double>(hi - lo);
  }
  return points;
}

// Zooms about the pointer, which keeps its relative place: 0 to 10 with the pointer at 4 and
// factor 2 becomes 2 to 7, with 4 still at 40 %.
Range zoom_plot_x(Range range, double pointer, double factor, double lo, double hi) {
  if (factor == 1.0 || !(factor > 0.0)) return range;
  // Zooming in stops once the range is half a second wide or less; zooming out stays possible.
  if (factor > 1.0 && range.hi - range.lo <= 0.5) return range;
  const double a = pointer + (range.lo - pointer) / factor;
  const double b = pointer + (range.hi - pointer) / factor;
  // Up to 5 % of the new width may show beyond either end of the data.
  const double margin = 0.05 * std::max(b - a, 0.0);
  return {std::max(a, lo - margin), std::min(b, hi + margin)};
}

Range pan_plot_x(Range range, double shift, double lo, double hi) {
  // A range already past an end moves no further that way, but may be moved back.
  if ((range.lo < lo && shift < 0.0) || (range.hi > hi && shift > 0.0)) return range;
  const double margin = 0.05 * std::max(range.hi - range.lo, 0.0);
  return {std::max(range.lo + shift, lo - margin), std::min(range.hi + shift, hi + margin)};
}

// A still wheel gives 1, which zoom_plot_x takes as no change; one notch back gives about 0.91 and
// widens the range.
double wheel_zoom_factor(float wheel) { return std::pow(1.1, static_cast<double>(wheel)); }

Range plot_view_step(Range range, const PlotGesture& gesture, double lo, double hi) {
  if (!gesture.hovered) return range;
  if (gesture.held && gesture.drag != 0.0F && gesture.width > 0.0F) {
    // Dragging right brings earlier times into view, hence the minus: 100 pixels on a 500-pixel
    // plot of 10 s shifts by -2 s. The width is tested above because it divides here.
    const double shift = -static_cast<double>(gesture.drag) * (range.hi - range.lo) / gesture.width;
    range = pan_plot_x(range, shift, lo, hi);
  }
  return zoom_plot_x(range, gesture.pointer, gesture.zoom, lo, hi);
}

std::vector<PlotPoint> clip_line(const std::vector<PlotPoint>& line, Range range) {
  std::vector<PlotPoint> inside;
  const auto crossing = [](PlotPoint a, PlotPoint b, double x) {
    // Linear interpolation at x. The callers ensure a.x < x < b.x, so the divisor is positive.
    return PlotPoint{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)};
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const PlotPoint p = line[i];
    if (i > 0) {
      const PlotPoint before = line[i - 1];
      // The comparisons are strict, so a point exactly on a bound is added once, by the test
      // below. A segment spanning the whole range adds both crossings, the lower one first.
      if (before.x < range.lo && p.x > range.lo) inside.push_back(crossing(before, p, range.lo));
      if (before.x < range.hi && p.x > range.hi) {
        inside.push_back(crossing(before, p, range.hi));
        break;
      }
    }
    if (p.x >= range.lo && p.x <= range.hi) inside.push_back(p);
  }
  return inside;
}

std::string power_point_label(PlotPoint point, double x_max, double y_max) {
  if (point.x < 0.0 || point.x > x_max || point.y < 0.0 || point.y > y_max) return {};
  return fmt::format("Power: {}\nTime: {}\nFrame: {}", watts_text(point.y), short_duration(point.x),
                     simulation_frame(point.x));
}

std::string series_point_label(SeriesCategory category, std::string_view line_name, PlotPoint point) {
  if (line_name != series_display_name(category)) return {};
  if (category == SeriesCategory::EnergyUsage) {
    return fmt::format("Energy Usage: {}\nTime: {}\nFrametime Frame: {}", watts_text(point.y), short_duration(point.x),
                       simulation_frame(point.x));
  }
  return fmt::format("{}\nTime: {}\nFrame: {}\nPass: {}", series_display_name(category), short_duration(point.x),
                     simulation_frame(point.x), short_duration(point.y));
}

// Grid lines outside 0 to bound get no text, so the headroom a plot keeps above its data stays
// unlabelled.
std::string duration_axis_label(double value, double bound) {
  if (value < 0.0 || value > bound) return {};
  return full_duration(value) + "  ";
}

std::string power_axis_label(double value, std::optional<double> scale) {
  if (!scale || !(*scale > 0.0) || !(value > 0.0)) return {};
  // The peak is drawn at its watts times the scale; dividing back must not lose a watt to rounding.
  const double watts = value / *scale;
  // A 300 W peak may come back as 299.99999999999994; the tolerance of 3e-7 lifts it so that floor
  // yields 300.
  return fmt::format("{}W", std::floor(watts + 1e-9 * std::max(1.0, std::abs(watts))));
}

std::string watts_axis_label(double value, double bound) {
  if (value < 0.0 || value > bound) return {};
  return fmt::format("{:.1f}W  ", value);
}

// The leading line break sets the number one line lower.
std::string frame_axis_label(double value, double bound) {
  if (value < 0.0 || value > bound) return {};
  return fmt::format("\n{}", simulation_frame(value));
}

std::optional<Readout> frame_time_readout(std::string_view line_name, PlotPoint point,
                                          const std::vector<std::vector<PlotPoint>>& plain,
                                          const std::vector<double>& totals, std::optional<double> scale) {
  const std::optional<SeriesCategory> category = series_from_display_name(line_name);
  if (!category) {
    // An empty name ends quietly; only a name that matches no series is logged.
    if (!line_name.empty()) TAVIK_WARN(kLogTarget, "Unidentified plot name found: {}", line_name);
    return std::nullopt;
  }
  const auto key = static_cast<std::size_t>(*category);
  if (key >= plain.size() || plain[key].empty()) return std::nullopt;
  const auto below = [&](const std::vector<PlotPoint>& points, double x) {
    return static_cast<std::size_t>(
        std::lower_bound(points.begin(), points.end(), x, [](const PlotPoint& p, double v) { return p.x < v; }) -
        points.begin());
  };
  // The first point at or after the hovered time, or the last point when the time lies beyond the
  // line.
  const std::size_t i = std::min(below(plain[key], point.x), plain[key].size() - 1);
  const PlotPoint hovered = plain[key][i];
  std::optional<std::size_t> frame;
  // Overlay points follow power samples, not frames, so the index into totals is looked up in the
  // first category line that has points. If only the overlay is shown, the total row is left out.
  for (std::size_t series = 0; series < std::min<std::size_t>(plain.size(), kSeriesCategories - 1); ++series) {
    if (!plain[series].empty()) {
      frame = below(plain[series], hovered.x);
      break;
    }
  }
  Readout rows;
  rows.emplace_back(orsane_i18n::translate("Category"), *category == SeriesCategory::AccelerationStructureBuilds
                                                            ? orsane_i18n::translate("AS Builds")
                                                            : series_display_name(*category));
  if (*category == SeriesCategory::EnergyUsage) {
    // The line is drawn on the frame-time axis; the readout names the watts drawn.
    const double watts = scale && *scale > 0.0 ? hovered.y / *scale : hovered.y;
    rows.emplace_back(orsane_i18n::translate("Energy consumption"), watts_text(watts));
  } else {
    rows.emplace_back(orsane_i18n::translate("Category time"), short_duration(hovered.y));
  }
  if (frame && *frame < totals.size()) {
    rows.emplace_back(orsane_i18n::translate("Total frame time"), short_duration(totals[*frame]));
  }
  rows.emplace_back(orsane_i18n::translate("Simulation frame"), std::to_string(simulation_frame(hovered.x)));
  rows.emplace_back(orsane_i18n::translate("Simulation time"), short_duration(hovered.x));
  return rows;
}

std::optional<Readout> power_readout(PlotPoint point, double x_max, double y_max) {
  if (point.x < 0.0 || point.x > x_max || point.y < 0.0 || point.y > y_max) return std::nullopt;
  return Readout{{orsane_i18n::translate("Energy consumption"), watts_text(point.y)},
                 {orsane_i18n::translate("Simulation frame"), std::to_string(simulation_frame(point.x))},
                 {orsane_i18n::translate("Simulation time"), short_duration(point.x)}};
}

}  // namespace orsane_ui::score_plots
