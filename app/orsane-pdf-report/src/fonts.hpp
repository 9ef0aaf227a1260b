#pragma once
// The report's fonts, found through fontconfig in the installed Debian font
// packages and loaded once per process: Inter (fonts-inter) for the report
// text, Open Sans Light (fonts-open-sans) for the charts, WenQuanYi Micro Hei
// (fonts-wqy-microhei) for names Inter cannot show. The faces are never
// released; cairo serialises its own use of them, so any thread may draw.

#include <expected>
#include <string_view>

#include <cairo.h>

#include "orsane_pdf_report/report.hpp"
#include "settings_page.hpp"

namespace orsane_pdf_report {

// Regular, Medium, SemiBold of "Inter".
std::expected<ReportFonts, ReportError> report_fonts();

// The chart font; nullptr when it could not be loaded.
cairo_font_face_t* chart_font_face();

// WenQuanYi Micro Hei (fonts-wqy-microhei), for the Chinese, Japanese and
// Korean characters Inter lacks; nullptr when it could not be loaded.
cairo_font_face_t* cjk_fallback_face();

// `face` for UTF-8 `text` when it has a glyph for every character, else the
// CJK fallback (when that is loaded).
cairo_font_face_t* face_for(cairo_font_face_t* face, std::string_view text);

}  // namespace orsane_pdf_report
