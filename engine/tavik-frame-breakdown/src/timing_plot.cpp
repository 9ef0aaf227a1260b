/*
 * Converts a duration history into plot lines and plot coordinates back into text. On the way in,
 * x is the index within the held history and y the duration in nanoseconds. On the way out, the
 * formatters add sample_offset to x and turn y into duration text, so labels show absolute sample
 * numbers although the lines start at 0. plot ties the two together in one square widget.
 */
#include "tavik_frame_breakdown/timing_plot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik_frame_breakdown {
namespace {

// Three colours in the order the items are added.
constexpr ImU32 kHistoryColour = IM_COL32(102, 170, 255, 255);
constexpr ImU32 kMinimumColour = IM_COL32(120, 210, 120, 255);
constexpr ImU32 kMaximumColour = IM_COL32(235, 110, 110, 255);

// Unsigned addition wraps on overflow, and a wrapped sum is smaller than either operand.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

double plot_value(Duration duration) { return static_cast<double>(duration.total_nanoseconds()); }

std::uint64_t saturating_u64(double value) {
  if (!(value > 0.0)) return 0;
  // The literal is 2^64, the first value that does not fit; casting it or anything larger would be
  // undefined.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// With an offset of 100, x = 2.7 is shown as 102. Positions left of the first sample show the
// offset itself.
std::string format_sample_number(double x, std::uint64_t sample_offset) {
  return fmt::format("{}", saturating_add(saturating_u64(x), sample_offset));
}

// An axis can extend below zero; such ticks read "0.000ns".
std::string format_duration_tick(double y) { return duration_text(Duration::from_nanoseconds(saturating_u64(y))); }

// The item name is ignored, so the label looks the same for the history and for the range lines.
std::string format_plot_label(std::string_view, tavik_interface::PlotPoint point, std::uint64_t sample_offset) {
  return fmt::format("x: {}\ny: {}", format_sample_number(point.x, sample_offset), format_duration_tick(point.y));
}

float plot_side(ImVec2 available) {
  // std::min does not handle NaN symmetrically, so a NaN on either side is sorted out first.
  if (std::isnan(available.x)) return available.y;
  if (std::isnan(available.y)) return available.x;
  return std::min(available.x, available.y);
}

std::vector<tavik_interface::PlotLine> timing_plot_lines(const History& history, Duration running_min,
                                                         Duration running_max) {
  std::vector<tavik_interface::PlotLine> lines;
  // This reference is valid only until the next push_back, which may reallocate the vector; the
  // history points must be complete before the range lines are added.
  tavik_interface::PlotLine& line =
      lines.emplace_back(tavik_interface::PlotLine{.name = "", .points = {}, .colour = kHistoryColour, .width = 1.5f});
  line.points.reserve(history.size());
  for (std::size_t i = 0; i < history.size(); ++i) {
    line.points.push_back({static_cast<double>(i), plot_value(history[i])});
  }
  // The horizontal lines span the samples; with one sample or none they span
  // the unit the widget widens an empty extent to.
  const double from = history.size() > 1 ? 0.0 : -0.5;
  // Four samples span 0 to 3; a single sample at x = 0 sits in the middle of -0.5 to 0.5.
  const double to = history.size() > 1 ? static_cast<double>(history.size() - 1) : 0.5;
  for (const auto& [at, colour] : {std::pair{running_min, kMinimumColour}, std::pair{running_max, kMaximumColour}}) {
    const double y = plot_value(at);
    lines.push_back(
        tavik_interface::PlotLine{.name = "", .points = {{from, y}, {to, y}}, .colour = colour, .width = 1.0f});
  }
  return lines;
}

void plot_items(tavik_interface::PlotUi& plot, const History& history, Duration running_min, Duration running_max) {
  // The returned vector lives until the loop ends, so its lines can be moved out instead of
  // copied.
  for (tavik_interface::PlotLine& line : timing_plot_lines(history, running_min, running_max))
    plot.line(std::move(line));
}

tavik_interface::PlotResponse plot(const History& history, std::uint64_t sample_offset, Duration running_min,
                                   Duration running_max) {
  // Measured before the plot is placed, as the widget itself uses up the available region.
  const float side = plot_side(ImGui::GetContentRegionAvail());
  return tavik_interface::Plot(kTimingPlotId)
      .size(ImVec2(side, side))
      .x_axis_formatter([sample_offset](double x) { return format_sample_number(x, sample_offset); })
      .y_axis_formatter(format_duration_tick)
      .hover_formatter([sample_offset](std::string_view name, tavik_interface::PlotPoint point) {
        return format_plot_label(name, point, sample_offset);
      })
      .show([&](tavik_interface::PlotUi& ui) { plot_items(ui, history, running_min, running_max); });
}

}  // namespace tavik_frame_breakdown
