#pragma once
// The second page of the report: the "Benchmark Settings" card with the run's
// back end and setting values, then the frame-time and power sections with
// their charts. Drawn with cairo on a PDF page in millimetres from the page's
// bottom edge; runs on the caller's thread.

#include <array>
#include <expected>
#include <string>
#include <vector>

#include <cairo.h>

#include "orsane_pdf_report/charts.hpp"
#include "orsane_pdf_report/report.hpp"

namespace orsane_pdf_report {

struct RgbF {
  double r = 0, g = 0, b = 0;
};

struct ReportPalette {
  RgbF page_background;
  RgbF heading;
  RgbF muted_text;
  RgbF text;
  RgbF card_fill;
  RgbF card_outline;
  RgbF divider;
  ChartPalette chart;
};
ReportPalette report_palette(ReportTheme theme);

// Regular, Medium, SemiBold.
using ReportFonts = std::array<cairo_font_face_t*, 3>;

struct SettingsRow {
  std::string label;
  std::string value;
  friend bool operator==(const SettingsRow&, const SettingsRow&) = default;
};

// ("Backend", name) when the record has a back end, then every setting with a
// value text, in the definition's order.
std::vector<SettingsRow> settings_rows(const ReportInput& run);

// Height of the settings card in mm for `rows` rows (two per line).
float settings_card_height_mm(std::size_t rows);

// Draws the page from `cursor_mm` downwards and leaves the cursor below the
// last section. A chart failure stops the drawing and is returned.
std::expected<void, ReportError> render_settings_page(PageLayer layer, const ReportFonts& fonts, float& cursor_mm,
                                                      const ReportInput& run, ReportTheme theme);

}  // namespace orsane_pdf_report
