/*
 * Draws line charts of a run as PNG images and places them on a PDF page. frame_time_chart and
 * power_chart turn recorded columns into a LineChart in seconds and plain values, draw_line_chart
 * maps that to pixels, and place_banner_image paints the encoded PNG at a cursor that it moves
 * down the page. Both charts use the time axis of the frames, from the first frame to the last.
 * Each image is built on its own surface and returned as bytes, so charts do not affect one
 * another.
 */
#include "orsane_pdf_report/charts.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <tavik_foundation/log.hpp>

#include "fonts.hpp"

namespace orsane_pdf_report {

namespace {

using orsane_highscore_api::BenchmarkKind;
using orsane_highscore_api::RendererKind;
using orsane_highscore_api::RenderMode;

// With these margins the plot starts at x 10 + 50 = 60 and ends 10 + 30 = 40 pixels above the
// bottom edge.
constexpr int kMargin = 10;
constexpr int kXLabelArea = 30;
constexpr int kYLabelArea = 50;
constexpr double kAxisFontSize = 12;
constexpr double kPlaceholderFontSize = 20;
// 174 × 65.25 mm is a ratio of 8 to 3. place_banner_image scales each axis on its own, so an image
// of another ratio would be stretched.
constexpr double kChartWidthMm = 174;
constexpr double kChartHeightMm = 65.25;
constexpr double kChartLeftMm = 18;
constexpr double kSinglePointRadius = 3;

struct ChartsSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ChartsContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using ChartsSurface = std::unique_ptr<cairo_surface_t, ChartsSurfaceDeleter>;
using ChartsContext = std::unique_ptr<cairo_t, ChartsContextDeleter>;

ReportError chart_error(std::string message) { return {ReportError::Kind::Chart, std::move(message)}; }
ReportError png_error(std::string message) { return {ReportError::Kind::Png, std::move(message)}; }

// Whole seconds and the remainder are converted apart, because a large count of nanoseconds does
// not fit a double exactly: 1500000000 ns gives 1 + 0.5.
double seconds(std::uint64_t ns) {
  return static_cast<double>(ns / 1'000'000'000ULL) + static_cast<double>(ns % 1'000'000'000ULL) / 1e9;
}

void set_colour(cairo_t* cr, Rgb8 c, double alpha = 1.0) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

void select_chart_font(cairo_t* cr, double size) {
  if (cairo_font_face_t* face = chart_font_face()) {
    cairo_set_font_face(cr, face);
  } else {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  }
  cairo_set_font_size(cr, size);
}

double text_width(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

// Series kinds of the frame-time chart with their column.
struct FrameSeries {
  const char* text;
  const std::optional<NullableColumn<std::uint64_t>>* column;
};

// Path tracing shows either the work graph or the ray tracing time, other renderers ray tracing
// and rasterization. That makes three or four series and NRC adds one, so there are at most five,
// as many as a theme lists series colours. The order decides which colour a series gets. The
// results point into the run, which must outlive them.
std::vector<FrameSeries> chosen_frame_series(const ReportInput& run) {
  const auto& f = run.frames;
  const FrameSeries ray_tracing{"Raytracing", &f.gpu_ray_tracing_ns};
  std::vector<FrameSeries> out{{"Acceleration Structure Builds", &f.gpu_acceleration_structure_builds_ns},
                               {"Compute", &f.gpu_compute_ns}};
  const auto& info = run.record.run_info;
  if (info.renderer == RendererKind::PathTracing) {
    out.push_back(info.mode == RenderMode::WorkGraph ? FrameSeries{"Workgraphs", &f.gpu_workgraphs_ns} : ray_tracing);
  } else {
    out.push_back(ray_tracing);
    out.push_back({"Rasterization", &f.gpu_rasterization_ns});
  }
  if (info.benchmark_kind() == BenchmarkKind::Nrc) out.push_back({"NRC", &f.gpu_nrc_ns});
  return out;
}

// The RGB24 pixels of a cairo surface as packed 8-bit RGB.
std::vector<std::uint8_t> packed_rgb(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel;
      std::memcpy(&pixel, data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
      auto* out = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      out[0] = static_cast<std::uint8_t>(pixel >> 16);
      out[1] = static_cast<std::uint8_t>(pixel >> 8);
      out[2] = static_cast<std::uint8_t>(pixel);
    }
  }
  return rgb;
}

// Members are destroyed in reverse order, so the context goes before its surface.
struct NewChart {
  ChartsSurface surface;
  ChartsContext cr;
};

std::expected<NewChart, ReportError> new_chart_area(const ChartPalette& palette) {
  ChartsSurface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kChartWidth, kChartHeight));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(chart_error(cairo_status_to_string(cairo_surface_status(surface.get()))));
  }
  ChartsContext cr(cairo_create(surface.get()));
  set_colour(cr.get(), palette.colors[0]);
  cairo_paint(cr.get());
  return NewChart{std::move(surface), std::move(cr)};
}

// Errors stick to the context, so one check here covers all drawing calls of a chart. The context
// is then released before the pixels are read.
std::expected<std::vector<std::uint8_t>, ReportError> finish_chart(NewChart& chart) {
  if (const auto status = cairo_status(chart.cr.get()); status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(chart_error(cairo_status_to_string(status)));
  }
  chart.cr.reset();
  return encode_chart_png(packed_rgb(chart.surface.get()));
}

cairo_status_t charts_append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// Read position in a PNG held in memory. It does not pass the end of the bytes, so the subtraction
// in read_bytes cannot wrap.
struct PngReader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

cairo_status_t read_bytes(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  // cairo expects the full length or an error, so a truncated PNG fails here instead of being read
  // past its end.
  if (reader->bytes.size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->bytes.data() + reader->at, length);
  reader->at += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// Other functions address the colours by index: 0 background, 1 axis text, 2 grid and axes, 3 and
// 4 legend fill and border, 5 legend text, 6 the power line. A change of order here must be
// matched there.
ChartPalette chart_palette(ReportTheme theme) {
  switch (theme) {
    case ReportTheme::Dark:
      return {{{{3, 13, 6}, {148, 193, 145}, {40, 60, 40}, {3, 20, 8}, {69, 112, 74}, {190, 190, 190}, {220, 130, 50}}},
              {{{220, 50, 50}, {50, 150, 220}, {50, 200, 50}, {220, 180, 50}, {180, 50, 220}}}};
    case ReportTheme::Light:
      return {{{{255, 255, 255},
                {80, 80, 80},
                {220, 220, 220},
                {255, 255, 255},
                {180, 180, 180},
                {80, 80, 80},
                {220, 130, 50}}},
              {{{220, 50, 50}, {50, 150, 220}, {50, 200, 50}, {220, 180, 50}, {180, 50, 220}}}};
    case ReportTheme::Print:
      return {{{{255, 255, 255},
                {80, 80, 80},
                {220, 220, 220},
                {255, 255, 255},
                {180, 180, 180},
                {80, 80, 80},
                {60, 60, 60}}},
              {{{30, 30, 30}, {90, 90, 90}, {140, 140, 140}, {190, 190, 190}, {60, 60, 60}}}};
  }
  return chart_palette(ReportTheme::Dark);
}

double run_time_span_s(const FrameColumns& frames) {
  const auto& times = frames.simulation_time_ns;
  // The result divides the x positions, so it must not be zero: fewer than two frames count as one
  // second, and a shorter span than a millisecond as a millisecond.
  if (times.size() <= 1) return 1.0;
  return std::max(seconds(times.back()) - seconds(times.front()), 0.001);
}

std::optional<LineChart> frame_time_chart(const ReportInput& run, const ChartPalette& palette) {
  const auto& times = run.frames.simulation_time_ns;
  if (times.empty()) return std::nullopt;
  const double t0 = seconds(times.front());
  LineChart chart{"Time (ms)", run_time_span_s(run.frames), 1.0, {}};
  double largest = 0;
  const auto series = chosen_frame_series(run);
  for (std::size_t i = 0; i < series.size(); ++i) {
    ChartSeries line{series[i].text, palette.series[i % palette.series.size()], {}};
    const auto& column = *series[i].column;
    // Every frame gets a point in every series. An absent column, a short one or a null entry
    // counts as 0 ms, so the line drops to zero rather than leaving a gap.
    for (std::size_t r = 0; r < times.size(); ++r) {
      double ms = 0;
      if (column && r < column->size() && (*column)[r]) ms = static_cast<double>(*(*column)[r]) / 1e6;
      largest = std::max(largest, ms);
      line.points.emplace_back(seconds(times[r]) - t0, ms);
    }
    chart.series.push_back(std::move(line));
  }
  // Leaves a tenth of headroom: a largest value of 20 ms puts the top at 22. If all values are
  // about zero the top is 1, because draw_line_chart divides by it.
  chart.y_max = 1.1 * largest < 0.001 ? 1.0 : 1.1 * largest;
  return chart;
}

std::optional<LineChart> power_chart(const ReportInput& run, const ChartPalette& palette) {
  const auto& m = run.metrics;
  const double span = run_time_span_s(run.frames);
  // The first frame is zero on the time axis, as in frame_time_chart, so both charts can be
  // compared side by side.
  const double t0 = run.frames.simulation_time_ns.empty() ? 0.0 : seconds(run.frames.simulation_time_ns.front());
  ChartSeries line{"Board Power", palette.colors[6], {}};
  double largest = 0;
  for (std::size_t r = 0; r < m.board_power_w.size(); ++r) {
    const auto& power = m.board_power_w[r];
    // Unlike a missing frame time, a missing power sample is skipped, and the line joins its
    // neighbours.
    if (!power) continue;
    largest = std::max(largest, *power);
    if (r < m.simulation_time_ns.size() && m.simulation_time_ns[r]) {
      // Samples from before the first frame or after the last are moved to the edge of the axis.
      // Both times are doubles before the subtraction, so an early sample gives a negative number
      // and not a wrapped one.
      line.points.emplace_back(std::clamp(seconds(*m.simulation_time_ns[r]) - t0, 0.0, span), *power);
    }
  }
  if (line.points.empty()) return std::nullopt;
  LineChart chart{"Power (W)", span, 1.1 * largest < 0.001 ? 100.0 : 1.1 * largest, {}};
  chart.series.push_back(std::move(line));
  return chart;
}

// Aims at about eight steps and rounds the step to 1, 2, 5 or 10 times a power of ten. For a
// maximum of 22 the raw step 2.75 becomes 2 and gives 0, 2, 4 up to 22; for 60 the raw 7.5 becomes
// 10.
std::vector<double> axis_ticks(double max) {
  // Written as a negation so that NaN ends up here too; the logarithm below needs a positive,
  // finite value.
  if (!(max > 0) || !std::isfinite(max)) return {0.0};
  const double raw = max / 8;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double n = raw / magnitude;
  const double step = (n < 1.5 ? 1 : n < 3 ? 2 : n < 7 ? 5 : 10) * magnitude;
  std::vector<double> ticks;
  for (int i = 0;; ++i) {
    // Multiplied rather than added up, so rounding errors do not grow. The tolerance in the next
    // line keeps a tick that lies on the maximum itself.
    const double value = i * step;
    if (value > max * (1 + 1e-9)) break;
    ticks.push_back(value);
  }
  return ticks;
}

std::string tick_label(double value, double step) {
  // Gives as many decimals as the step needs: 0.5 takes one, 0.05 two, 20 none. The 1e-9 guards
  // against a logarithm just below a whole number, which would give 0.001 a fourth decimal.
  const int decimals = step > 0 ? std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9))) : 0;
  return fmt::format("{:.{}f}", value, decimals);
}

void register_chart_font() {
  static std::once_flag once;
  // The check, and with it the warning, runs once per process even when several threads draw at
  // the same time.
  std::call_once(once, [] {
    if (chart_font_face() == nullptr) TAVIK_WARN("orsane_pdf_report", "Failed to register chart font");
  });
}

// Paints from back to front: grid, axes, labels, series, legend. Both maxima must be above zero,
// since positions are divided by them.
std::expected<std::vector<std::uint8_t>, ReportError> draw_line_chart(const LineChart& chart,
                                                                      const ChartPalette& palette) {
  register_chart_font();
  auto area = new_chart_area(palette);
  if (!area) return std::unexpected(area.error());
  cairo_t* cr = area->cr.get();

  const double left = kMargin + kYLabelArea;
  const double right = kChartWidth - kMargin;
  const double top = kMargin;
  const double bottom = kChartHeight - kMargin - kXLabelArea;
  const auto px = [&](double x) { return left + x / chart.x_max * (right - left); };
  // cairo's y grows downwards, so the value is subtracted: 0 lies on the bottom edge of the plot
  // and the maximum on the top edge.
  const auto py = [&](double y) { return bottom - y / chart.y_max * (bottom - top); };

  const auto x_ticks = axis_ticks(chart.x_max);
  const auto y_ticks = axis_ticks(chart.y_max);
  // The first tick is 0, so the second equals the step. With a single tick the whole range serves
  // as the step, which keeps the grid loops moving.
  const double x_step = x_ticks.size() > 1 ? x_ticks[1] : chart.x_max;
  const double y_step = y_ticks.size() > 1 ? y_ticks[1] : chart.y_max;

  // Grid: light lines at a fifth of the labelled step, bold lines at the labels.
  cairo_set_line_width(cr, 1);
  set_colour(cr, palette.colors[2], 0.5);
  for (double x = x_step / 5; x < chart.x_max; x += x_step / 5) {
    // The added half puts a line of width 1 in the middle of a pixel column; on a whole coordinate
    // it would smear over two.
    cairo_move_to(cr, std::round(px(x)) + 0.5, top);
    cairo_line_to(cr, std::round(px(x)) + 0.5, bottom);
  }
  for (double y = y_step / 5; y < chart.y_max; y += y_step / 5) {
    cairo_move_to(cr, left, std::round(py(y)) + 0.5);
    cairo_line_to(cr, right, std::round(py(y)) + 0.5);
  }
  cairo_stroke(cr);
  set_colour(cr, palette.colors[2]);
  for (const double x : x_ticks) {
    cairo_move_to(cr, std::round(px(x)) + 0.5, top);
    cairo_line_to(cr, std::round(px(x)) + 0.5, bottom);
  }
  for (const double y : y_ticks) {
    cairo_move_to(cr, left, std::round(py(y)) + 0.5);
    cairo_line_to(cr, right, std::round(py(y)) + 0.5);
  }
  cairo_stroke(cr);
  cairo_move_to(cr, left + 0.5, top);
  cairo_line_to(cr, left + 0.5, bottom + 0.5);
  cairo_line_to(cr, right, bottom + 0.5);
  cairo_stroke(cr);

  // Axis labels and descriptions.
  select_chart_font(cr, kAxisFontSize);
  set_colour(cr, palette.colors[1]);
  for (const double x : x_ticks) {
    const auto label = tick_label(x, x_step);
    cairo_move_to(cr, px(x) - text_width(cr, label) / 2, bottom + 15);
    cairo_show_text(cr, label.c_str());
  }
  for (const double y : y_ticks) {
    const auto label = tick_label(y, y_step);
    cairo_move_to(cr, left - 5 - text_width(cr, label), py(y) + 4);
    cairo_show_text(cr, label.c_str());
  }
  const std::string x_description = "Benchmark duration (s)";
  cairo_move_to(cr, (left + right) / 2 - text_width(cr, x_description) / 2, kChartHeight - kMargin - 1);
  cairo_show_text(cr, x_description.c_str());
  cairo_save(cr);
  // After a quarter turn to the left the text runs upwards, so it starts half its width below the
  // middle. The start is set before the rotation, in unrotated coordinates, and the rotation does
  // not move it.
  cairo_move_to(cr, kMargin + 10, (top + bottom) / 2 + text_width(cr, chart.y_description) / 2);
  cairo_rotate(cr, -M_PI / 2);
  cairo_show_text(cr, chart.y_description.c_str());
  cairo_restore(cr);

  // Series, clipped to the plotting area.
  cairo_save(cr);
  // The extra pixel in height keeps the lower half of a line that runs at value 0.
  cairo_rectangle(cr, left, top, right - left, bottom - top + 1);
  cairo_clip(cr);
  cairo_set_line_width(cr, 1);
  for (const auto& series : chart.series) {
    if (series.points.empty()) continue;
    set_colour(cr, series.color);
    if (series.points.size() == 1) {
      // A run of one frame: its line would have no length and draw nothing.
      const auto& [x, y] = series.points.front();
      cairo_arc(cr, px(x), py(y), kSinglePointRadius, 0, 2 * M_PI);
      cairo_fill(cr);
      continue;
    }
    cairo_move_to(cr, px(series.points.front().first), py(series.points.front().second));
    for (const auto& [x, y] : series.points) cairo_line_to(cr, px(x), py(y));
    cairo_stroke(cr);
  }
  cairo_restore(cr);

  // Legend in the upper right corner of the plotting area.
  constexpr double kEntryHeight = 18;
  double widest = 0;
  for (const auto& series : chart.series) widest = std::max(widest, text_width(cr, series.text));
  // The 36 is made of 8 before the marker, 20 from there to the text and 8 behind the text. In the
  // height, four series give 18 × 4 + 8 = 80.
  const double box_width = widest + 36;
  const double box_height = kEntryHeight * static_cast<double>(chart.series.size()) + 8;
  const double box_x = right - box_width - 5;
  const double box_y = top + 5;
  cairo_rectangle(cr, std::round(box_x) + 0.5, std::round(box_y) + 0.5, std::round(box_width), std::round(box_height));
  set_colour(cr, palette.colors[3]);
  cairo_fill_preserve(cr);
  set_colour(cr, palette.colors[4]);
  cairo_stroke(cr);
  for (std::size_t i = 0; i < chart.series.size(); ++i) {
    const double anchor_x = box_x + 8;
    // Middle of the entry's band: the first lies 4 + 9 = 13 below the top of the box, the next 18
    // further down.
    const double anchor_y = box_y + 4 + kEntryHeight * (static_cast<double>(i) + 0.5);
    const LegendMarker marker = legend_marker(chart.series[i].color, anchor_x, anchor_y);
    set_colour(cr, marker.color);
    cairo_rectangle(cr, marker.x, marker.y, marker.width, marker.height);
    cairo_fill(cr);
    set_colour(cr, palette.colors[5]);
    cairo_move_to(cr, anchor_x + 20, anchor_y + 4);
    cairo_show_text(cr, chart.series[i].text.c_str());
  }
  return finish_chart(*area);
}

std::expected<std::vector<std::uint8_t>, ReportError> render_chart_placeholder(std::string_view message,
                                                                               const ChartPalette& palette) {
  // The message fills an image of the same size as a chart, so place_banner_image can treat both
  // alike.
  register_chart_font();
  auto area = new_chart_area(palette);
  if (!area) return std::unexpected(area.error());
  cairo_t* cr = area->cr.get();
  select_chart_font(cr, kPlaceholderFontSize);
  // cairo positions text by its baseline; the ascent is needed to place it by its top edge.
  cairo_font_extents_t extents;
  cairo_font_extents(cr, &extents);
  set_colour(cr, palette.colors[1]);
  // The message's top left corner sits at (200, 150).
  cairo_move_to(cr, 200, 150 + extents.ascent);
  const std::string text(message);
  cairo_show_text(cr, text.c_str());
  return finish_chart(*area);
}

std::expected<std::vector<std::uint8_t>, ReportError> encode_chart_png(std::span<const std::uint8_t> rgb) {
  const auto expected_size = static_cast<std::size_t>(kChartWidth) * kChartHeight * 3;
  // Rejects a buffer of any other size, since the loop below indexes it without further checks.
  if (rgb.size() != expected_size) {
    return std::unexpected(png_error(fmt::format("chart buffer of {} bytes, expected {}", rgb.size(), expected_size)));
  }
  ChartsSurface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kChartWidth, kChartHeight));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(png_error(cairo_status_to_string(cairo_surface_status(surface.get()))));
  }
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < kChartHeight; ++y) {
    for (int x = 0; x < kChartWidth; ++x) {
      const auto* in = &rgb[(static_cast<std::size_t>(y) * kChartWidth + x) * 3];
      const std::uint32_t pixel = 0xFF000000U | (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
      std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, &pixel, 4);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  std::vector<std::uint8_t> png;
  if (const auto status = cairo_surface_write_to_png_stream(surface.get(), charts_append_bytes, &png);
      status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(png_error(cairo_status_to_string(status)));
  }
  return png;
}

// Centres a bar of 12 × 6 vertically on y, with x as its left edge.
LegendMarker legend_marker(Rgb8 color, double x, double y) { return {x, y - 3, 12, 6, color}; }

// The cursor is the height of the image's top edge above the bottom of the page. On success it
// moves down by the image's height, so 279 becomes 213.75; on an error it keeps its value.
std::expected<void, ReportError> place_banner_image(PageLayer layer, float& cursor_mm,
                                                    std::span<const std::uint8_t> png) {
  PngReader reader{png};
  ChartsSurface image(cairo_image_surface_create_from_png_stream(read_bytes, &reader));
  if (const auto status = cairo_surface_status(image.get()); status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(png_error(cairo_status_to_string(status)));
  }
  const int width = cairo_image_surface_get_width(image.get());
  const int height = cairo_image_surface_get_height(image.get());
  if (width <= 0 || height <= 0) return std::unexpected(png_error("empty chart image"));

  cairo_t* cr = layer.cr;
  cairo_save(cr);
  // cairo measures from the top of the page, so the cursor, counted from the bottom, is subtracted
  // from the page height.
  cairo_translate(cr, kChartLeftMm * kPointsPerMm, layer.height_pt - cursor_mm * kPointsPerMm);
  cairo_scale(cr, kChartWidthMm * kPointsPerMm / width, kChartHeightMm * kPointsPerMm / height);
  cairo_set_source_surface(cr, image.get(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  // Reported as Pdf and not Png, because this status belongs to the page's context. It also brings
  // up an error left by earlier drawing on that context.
  if (const auto status = cairo_status(cr); status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(ReportError{ReportError::Kind::Pdf, cairo_status_to_string(status)});
  }
  cursor_mm -= static_cast<float>(kChartHeightMm);
  return {};
}

}  // namespace orsane_pdf_report
