#pragma once
// The text side of the certificate: XML escaping of outside texts, wrapping of
// summary values into SVG lines, the system summary rows and the filled
// template. Separated from rendering so each step can be checked on its own;
// pure functions, any thread.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orsane_pdf_report/report.hpp"

namespace orsane_pdf_report {

// Outside text made fit to print: malformed UTF-8 becomes U+FFFD, tabs and
// line breaks become spaces, other control characters (which XML 1.0 forbids
// and which print as nothing) are dropped.
std::string printable_text(std::string_view text);

// The printable text with &, <, >, " and ' as entities; "&" first so no
// entity is escaped twice.
std::string escape_xml(std::string_view text);

// The escaped value as the first line plus one `<tspan x=".." dy="13">` per
// further line; lines are filled greedily up to 24 bytes, a longer word
// stands alone. "-" when the text has no words.
std::string wrap_svg_text(std::string_view text, float x);

// A (lookup key, value) pair of the system summary.
using InfoRow = std::pair<std::string, std::string>;

struct SystemSummary {
  std::vector<InfoRow> general;
  std::vector<InfoRow> gpu;
  std::vector<InfoRow> processors;
};

// `submission_date` is the date of rendering, "%Y/%m/%d".
SystemSummary system_summary(const ReportInput& run, std::string submission_date);

// The value of the row with `label`; "-" when there is none.
std::string row_value(const std::vector<InfoRow>& rows, std::string_view label);

// "Desktop", "Phone", "Handheld".
std::string_view platform_text(orsane_highscore_api::Platform platform);

// "AMD", "Intel", "Apple", "Brenhold" (the first that occurs, case-sensitive) or "Unknown".
std::string_view cpu_vendor(std::string_view cpu_name);

// Today's date in the local time zone, "%Y/%m/%d".
std::string local_date_today();

// The template of `theme` with every placeholder replaced.
std::string filled_certificate_svg(const ReportInput& run, ReportTheme theme, std::optional<std::string_view> user_name,
                                   const std::string& submission_date);

// Every non-overlapping occurrence of `from`, scanning from the start.
void replace_all(std::string& text, std::string_view from, std::string_view to);

std::string_view certificate_template(ReportTheme theme);

}  // namespace orsane_pdf_report
