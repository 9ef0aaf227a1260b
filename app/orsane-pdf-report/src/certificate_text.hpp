#pragma once
// The text side of the certificate: XML escaping of outside texts, wrapping of
// summary values into SVG lines, the system summary rows and the filled
// template. Separated from rendering so each step can be checked on its own;
// pure functions, any thread.

#include <functional>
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

// The certificate's submission date: today's for a submitted run, else "Not submitted".
std::string submission_date_text(const ReportInput& run);

// The user name's line: baseline at x 50 in the 595-unit canvas, as wide as
// the page less both margins, at most 16 units high.
inline constexpr double kUserNameSize = 16;
inline constexpr double kUserNameMinSize = 10;
inline constexpr double kUserNameWidth = 495;

// A line of outside text as it is drawn: printable, at `size`, or shrunk as
// far as `min_size` when that makes it fit `width`, else cut at a character
// and ended with "…" at `min_size`. `measure` gives the advance of a text at a
// size. At most 512 characters are ever measured.
struct FittedText {
  std::string text;
  double size = 0;
};
using TextMeasure = std::function<double(const std::string& text, double size)>;
FittedText fit_text(std::string_view text, double size, double min_size, double width, const TextMeasure& measure);

// The template of `theme` with every placeholder replaced; a user name drawn
// smaller than `kUserNameSize` carries its own size. The verified badge is
// left out for a run that was not submitted.
std::string filled_certificate_svg(const ReportInput& run, ReportTheme theme, std::optional<std::string_view> user_name,
                                   const std::string& submission_date, double user_name_size = kUserNameSize);

// Every non-overlapping occurrence of `from`, scanning from the start.
void replace_all(std::string& text, std::string_view from, std::string_view to);

std::string_view certificate_template(ReportTheme theme);

}  // namespace orsane_pdf_report
