#pragma once
// The two line charts of the settings page (GPU time per workload category
// and board power over the run), their placeholder images, and the placing
// of a chart on a PDF page. Charts are drawn with cairo into 800 × 300 RGB
// bitmaps and travel as PNG bytes. Each call uses buffers of its own; the
// chart font is registered once per process.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cairo.h>

#include "orsane_pdf_report/report.hpp"

namespace orsane_pdf_report {

inline constexpr int kChartWidth = 800;
inline constexpr int kChartHeight = 300;
// 1 mm in PDF points.
inline constexpr double kPointsPerMm = 2.834646;
inline constexpr double kA4WidthPt = 595.276;
inline constexpr double kA4HeightPt = 841.89;

struct Rgb8 {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

// Chart colours by role: 0 background, 1 axis text, 2 grid and axes,
// 3 legend background, 4 legend border, 5 legend text, 6 power line.
struct ChartPalette {
  std::array<Rgb8, 7> colors;
  std::array<Rgb8, 5> series;
};
ChartPalette chart_palette(ReportTheme theme);

struct ChartSeries {
  std::string text;
  Rgb8 color;
  std::vector<std::pair<double, double>> points;  // (seconds, value)
};

// A chart on axes from 0 to `x_max` seconds and 0 to `y_max`.
struct LineChart {
  std::string y_description;
  double x_max = 1;
  double y_max = 1;
  std::vector<ChartSeries> series;
};

// The span of the run's frames in seconds, at least 0.001; 1 for a single
// frame (and for none).
double run_time_span_s(const FrameColumns& frames);

// GPU time per chosen workload series in milliseconds; none without frames.
std::optional<LineChart> frame_time_chart(const ReportInput& run, const ChartPalette& palette);

// Board power in watts; none when no metrics row has both time and power.
std::optional<LineChart> power_chart(const ReportInput& run, const ChartPalette& palette);

// The labelled tick values of an axis from 0 to `max`: round steps of 1, 2
// or 5 times a power of ten, about five to ten of them, ending at or below max.
std::vector<double> axis_ticks(double max);
// A tick value with as many decimals as the step needs.
std::string tick_label(double value, double step);

// Makes the chart font known; only the first call does anything. A failure
// is logged once and charts fall back to the system's "sans-serif".
void register_chart_font();

// PNG bytes of the 800 × 300 chart.
std::expected<std::vector<std::uint8_t>, ReportError> draw_line_chart(const LineChart& chart,
                                                                      const ChartPalette& palette);
std::expected<std::vector<std::uint8_t>, ReportError> render_chart_placeholder(std::string_view message,
                                                                               const ChartPalette& palette);

// 8-bit RGB PNG of an 800 × 300 RGB buffer (720,000 bytes).
std::expected<std::vector<std::uint8_t>, ReportError> encode_chart_png(std::span<const std::uint8_t> rgb);

// A page being drawn: the cairo context of a PDF page of `height_pt` points.
struct PageLayer {
  cairo_t* cr = nullptr;
  double height_pt = kA4HeightPt;
};

// Places a banner image (the PNG of a chart or its placeholder) at x 18 mm
// with its top edge at `cursor_mm` (from the page's bottom edge), 174 ×
// 65.25 mm, and moves the cursor to its bottom edge, 65.25 mm lower. Bytes
// that do not decode place nothing, leave the cursor and give the error.
std::expected<void, ReportError> place_banner_image(PageLayer layer, float& cursor_mm,
                                                    std::span<const std::uint8_t> png);

// The legend entry of a series whose legend position is (x, y) in chart
// pixels: a 12 × 6 rectangle from (x, y − 3), filled with the series colour.
struct LegendMarker {
  double x = 0, y = 0, width = 0, height = 0;
  Rgb8 color;
  friend bool operator==(const LegendMarker&, const LegendMarker&) = default;
};
LegendMarker legend_marker(Rgb8 color, double x, double y);

}  // namespace orsane_pdf_report
