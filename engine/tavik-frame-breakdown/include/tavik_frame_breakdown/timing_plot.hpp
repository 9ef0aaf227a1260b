#pragma once
// The square timing plot of the frame breakdown: one series' history as a
// line over sample numbers, with horizontal lines at the running minimum and
// maximum, sample numbers on the horizontal axis and duration texts on the
// vertical one (in nanoseconds throughout). The view follows the data; the
// user cannot zoom or pan it. Render thread, inside an ImGui window.

#include <tavik_interface/plot.hpp>

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_frame_breakdown/timing.hpp"

namespace tavik_frame_breakdown {

inline constexpr const char* kTimingPlotId = "#frame-breakdown-plot";

// The whole duration in nanoseconds as f64 (precision above 2^53 ns is lost).
double plot_value(Duration duration);
// Truncation toward zero; negative values and NaN give 0, 2^64 and above the largest u64.
std::uint64_t saturating_u64(double value);

// Tick labels and the hover label; `sample_offset` is the number of the oldest sample held.
std::string format_sample_number(double x, std::uint64_t sample_offset);
std::string format_duration_tick(double y);
std::string format_plot_label(std::string_view item_name, tavik_interface::PlotPoint point,
                              std::uint64_t sample_offset);

// The side of the square plot: the smaller of the available width and height
// (the other one when either is NaN).
float plot_side(ImVec2 available);

// History line (oldest sample at x = 0, width 1.5), then the minimum line, then
// the maximum line (width 1.0, spanning the samples).
std::vector<tavik_interface::PlotLine> timing_plot_lines(const History& history, Duration running_min,
                                                         Duration running_max);
void plot_items(tavik_interface::PlotUi& plot, const History& history, Duration running_min, Duration running_max);

tavik_interface::PlotResponse plot(const History& history, std::uint64_t sample_offset, Duration running_min,
                                   Duration running_max);

}  // namespace tavik_frame_breakdown
