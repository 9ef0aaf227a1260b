/*
 * Draws the benchmark settings page with cairo: a card of settings in two columns, an optional
 * note, a frame time chart for some benchmark kinds and a power chart. render_settings_page works
 * downwards by lowering cursor_mm, a height above the page's bottom edge that the caller passes by
 * reference. Page converts these millimetres to cairo's points, where y grows downwards. Charts
 * and placeholders arrive as PNG bytes or an error, and the first error ends the drawing and is
 * returned.
 */
#include "settings_page.hpp"

#include <array>

#include <orsane_highscore_api/names.hpp>

namespace orsane_pdf_report {

namespace {

using orsane_highscore_api::BenchmarkKind;

constexpr double kPageWidthMm = 210;
constexpr double kPageHeightMm = 297;
// Used both for moving the cursor and for the card's height, so the card grows in step with the
// rows drawn in it.
constexpr float kRowStepMm = 5.5F;
constexpr double kCornerRadiusMm = 7.06;
constexpr double kCornerControlMm = 3.899238;  // radius × 0.5523: a quarter circle as one cubic

// Positions in mm from the page's bottom left corner, drawn in PDF points.
struct Page {
  PageLayer layer;
  // Also serves to convert plain lengths, such as a wrap width or the page height; y would flip
  // those.
  double x(double mm) const { return mm * kPointsPerMm; }
  double y(double mm) const { return layer.height_pt - mm * kPointsPerMm; }

  void fill_colour(const RgbF& c) const { cairo_set_source_rgb(layer.cr, c.r, c.g, c.b); }

  void text(const std::string& text, double size_pt, double x_mm, double y_mm, cairo_font_face_t* font) const {
    cairo_set_font_face(layer.cr, font);
    cairo_set_font_size(layer.cr, size_pt);
    cairo_move_to(layer.cr, x(x_mm), y(y_mm));
    cairo_show_text(layer.cr, text.c_str());
  }

  // `text` broken at spaces into lines no wider than `width_mm` (a word wider
  // than that stands on a line of its own).
  std::vector<std::string> wrapped(const std::string& text, double size_pt, double width_mm,
                                   cairo_font_face_t* font) const {
    // Cairo measures with the context's current font, so face and size must be set before the
    // first width call and match those used for drawing.
    cairo_set_font_face(layer.cr, font);
    cairo_set_font_size(layer.cr, size_pt);
    const auto width = [&](const std::string& line) {
      cairo_text_extents_t extents{};
      cairo_text_extents(layer.cr, line.c_str(), &extents);
      // The advance is where the next glyph would start, which counts spacing that the ink box
      // leaves out.
      return extents.x_advance;
    };
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      const std::string word = text.substr(start, end - start);
      start = end + 1;
      // Repeated spaces yield empty words; skipping them collapses each run into one space and
      // drops leading and trailing ones.
      if (word.empty()) continue;
      std::string longer = line.empty() ? word : line + ' ' + word;
      // The emptiness check lets an overlong word start a line; without it an empty line would be
      // emitted first. When "cc" no longer fits after "aa bb", "aa bb" is stored and the next line
      // starts as "cc".
      if (!line.empty() && width(longer) > x(width_mm)) {
        lines.push_back(std::move(line));
        longer = word;
      }
      line = std::move(longer);
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
  }

  void line(const RgbF& colour, double thickness_mm, double x0, double y0, double x1, double y1) const {
    cairo_set_source_rgb(layer.cr, colour.r, colour.g, colour.b);
    cairo_set_line_width(layer.cr, thickness_mm * kPointsPerMm);
    cairo_move_to(layer.cr, x(x0), y(y0));
    cairo_line_to(layer.cr, x(x1), y(y1));
    cairo_stroke(layer.cr);
  }
};

void rounded_card(const Page& page, double left, double right, double top, double bottom) {
  cairo_t* cr = page.layer.cr;
  const double r = kCornerRadiusMm;
  const double c = kCornerControlMm;
  const auto move = [&](double x, double y) { cairo_move_to(cr, page.x(x), page.y(y)); };
  const auto line = [&](double x, double y) { cairo_line_to(cr, page.x(x), page.y(y)); };
  const auto curve = [&](double x1, double y1, double x2, double y2, double x3, double y3) {
    cairo_curve_to(cr, page.x(x1), page.y(y1), page.x(x2), page.y(y2), page.x(x3), page.y(y3));
  };
  move(left + r, top);
  line(right - r, top);
  curve(right - r + c, top, right, top - r + c, right, top - r);
  line(right, bottom + r);
  curve(right, bottom + r - c, right - r + c, bottom, right - r, bottom);
  line(left + r, bottom);
  curve(left + r - c, bottom, left, bottom + r - c, left, bottom + r);
  line(left, top - r);
  curve(left, top - r + c, left + r - c, top, left + r, top);
  cairo_close_path(cr);
}

// Relies on the numeric order of BenchmarkKind: every value up to and including Nrc gets the
// section, so reordering or inserting enumerators changes the result. A run without a kind gets
// none.
bool has_frame_time_section(std::optional<BenchmarkKind> kind) {
  return kind && static_cast<std::uint8_t>(*kind) <= static_cast<std::uint8_t>(BenchmarkKind::Nrc);
}

}  // namespace

// The kind is the index into the table, so the order of labels is fixed: 17 gives "Target
// Resolution", and 18 or more gives an empty view.
std::string_view settings_page_label(std::uint8_t setting_kind) {
  static constexpr std::array<std::string_view, 18> kLabels = {
      "Window Mode",
      "Render Resolution",
      "Resolution Scale",
      "Benchmark Speed",
      "Looping",
      "Preset",
      "Shadow Quality",
      "Reflection Quality",
      "GI Quality",
      "Irradiance Cache Quality",
      "Samples Per Pixel",
      "Bounces",
      "NRC Quality",
      "Opacity Micromap",
      "Shader Execution Reordering",
      "Upscaler",
      "Upscaler Quality",
      "Target Resolution",
  };
  return setting_kind < kLabels.size() ? kLabels[setting_kind] : std::string_view{};
}

// The values are matched to ReportPalette's fields by position alone, so a change in field order
// must be repeated in every theme.
ReportPalette report_palette(ReportTheme theme) {
  switch (theme) {
    case ReportTheme::Dark:
      return {{0.012, 0.051, 0.024}, {0.582, 0.757, 0.569}, {0.745, 0.745, 0.745}, {0.969, 0.957, 0.906},
              {0.012, 0.078, 0.031}, {0.271, 0.439, 0.29},  {0.992, 0.4, 0.227},   chart_palette(theme)};
    case ReportTheme::Light:
      return {{1, 1, 1},
              {0.271, 0.439, 0.29},
              {0.4, 0.4, 0.4},
              {0.102, 0.102, 0.102},
              {0.961, 0.961, 0.961},
              {0.271, 0.439, 0.29},
              {0.992, 0.4, 0.227},
              chart_palette(theme)};
    case ReportTheme::Print:
      return {{1, 1, 1},       {0.2, 0.2, 0.2}, {0.4, 0.4, 0.4},     {0.102, 0.102, 0.102}, {0.961, 0.961, 0.961},
              {0.6, 0.6, 0.6}, {0.6, 0.6, 0.6}, chart_palette(theme)};
  }
  return report_palette(ReportTheme::Dark);
}

// Settings without a value are left out entirely, so the rows that follow close the gap and may
// change column. The backend, when known, comes first.
std::vector<SettingsRow> settings_rows(const ReportInput& run) {
  std::vector<SettingsRow> rows;
  if (run.record.rendering_backend) {
    const auto backend = orsane_highscore_api::rendering_backend_name(*run.record.rendering_backend);
    rows.push_back({"Backend", std::string(backend)});
  }
  for (const auto& setting : run.settings) {
    if (setting.value) rows.push_back({setting.label, *setting.value});
  }
  return rows;
}

float settings_card_height_mm(std::size_t rows) {
  // Rounds up, as an odd last row still needs its own line: 7 rows give 4 lines and 4 × 5.5 + 29.5
  // = 51.5 mm. The first baseline lies 23 mm below the top, the fourth 39.5 mm, which leaves 12 mm
  // beneath it.
  const auto lines = rows - rows / 2;
  return kRowStepMm * static_cast<float>(lines) + 29.5F;
}

std::expected<void, ReportError> render_settings_page(PageLayer layer, const ReportFonts& fonts, float& cursor_mm,
                                                      const ReportInput& run, ReportTheme theme) {
  const Page page{layer};
  const auto palette = report_palette(theme);
  const auto [regular, medium, semibold] = fonts;

  page.fill_colour(palette.page_background);
  // Starts at the page's top edge, since cairo extends the rectangle downwards from the given
  // corner.
  cairo_rectangle(layer.cr, 0, page.y(kPageHeightMm), page.x(kPageWidthMm), page.x(kPageHeightMm));
  cairo_fill(layer.cr);

  const auto rows = settings_rows(run);
  const float top = cursor_mm;
  // The height depends on the row count, so the rows are collected before anything of the card is
  // drawn.
  const float bottom = top - settings_card_height_mm(rows.size());
  rounded_card(page, 18, 192, top, bottom);
  page.fill_colour(palette.card_fill);
  // Keeps the path, which a plain fill would clear, so that the outline can be stroked along it.
  cairo_fill_preserve(layer.cr);
  cairo_set_source_rgb(layer.cr, palette.card_outline.r, palette.card_outline.g, palette.card_outline.b);
  cairo_set_line_width(layer.cr, 0.35 * kPointsPerMm);
  cairo_stroke(layer.cr);

  cursor_mm -= 12;
  page.fill_colour(palette.heading);
  page.text("Benchmark Settings", 12, 24, cursor_mm, medium);
  cursor_mm -= kRowStepMm;
  page.line(palette.divider, 0.4, 24, cursor_mm, 186, cursor_mm);
  cursor_mm -= kRowStepMm;
  page.line(palette.divider, 0.3, 105, cursor_mm + 0.5, 105, bottom + 4);

  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Even rows go left and odd rows right, with values 36 mm after their labels, at 60 and 147
    // mm. The cursor drops only after a right-hand cell, so both cells share a baseline.
    const double label_x = i % 2 == 0 ? 24 : 111;
    page.fill_colour(palette.muted_text);
    page.text(rows[i].label, 7.5, label_x, cursor_mm, regular);
    page.fill_colour(palette.text);
    page.text(rows[i].value, 7.5, label_x + 36, cursor_mm, semibold);
    if (i % 2 == 1) cursor_mm -= kRowStepMm;
  }
  if (rows.size() % 2 == 1) cursor_mm -= kRowStepMm;
  // Continues from the card's edge, not from the last row, so the gap is 8 mm for any number of
  // rows.
  cursor_mm = bottom - 8;

  if (run.note) {
    page.fill_colour(palette.text);
    // A width of 168 mm from x = 18 ends at 186 mm. Three lines lower the cursor by 3 × 4.5 + 4 =
    // 17.5 mm.
    for (const auto& line : page.wrapped(*run.note, 8, 168, regular)) {
      page.text(line, 8, 18, cursor_mm, regular);
      cursor_mm -= 4.5F;
    }
    cursor_mm -= 4;
  }

  using Png = std::expected<std::vector<std::uint8_t>, ReportError>;
  // Passes on a chart's rendering error before the image is touched, so both sections handle
  // failure the same way.
  const auto place = [&](const Png& png) -> std::expected<void, ReportError> {
    if (!png) return std::unexpected(png.error());
    return place_banner_image(layer, cursor_mm, *png);
  };

  if (has_frame_time_section(run.record.run_info.benchmark_kind())) {
    page.fill_colour(palette.heading);
    page.text("Frame Times", 11, 18, cursor_mm, medium);
    cursor_mm -= 5;
    const auto chart = frame_time_chart(run, palette.chart);
    auto placed = place(chart ? draw_line_chart(*chart, palette.chart)
                              : render_chart_placeholder("No frametime data available", palette.chart));
    // A failure here ends the page before the power section.
    if (!placed) return placed;
    cursor_mm -= 8;
  }

  page.fill_colour(palette.heading);
  page.text("Power Consumption", 11, 18, cursor_mm, medium);
  cursor_mm -= 5;
  // Either series alone is enough to go on to power_chart, which may still yield no chart; that
  // case has its own placeholder text.
  if (run.metrics.board_power_w.empty() && run.metrics.simulation_time_ns.empty()) {
    return place(render_chart_placeholder("No power metrics available", palette.chart));
  }
  const auto chart = power_chart(run, palette.chart);
  return place(chart ? draw_line_chart(*chart, palette.chart)
                     : render_chart_placeholder("No power data available", palette.chart));
}

}  // namespace orsane_pdf_report
