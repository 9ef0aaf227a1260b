#pragma once
// The score cards of the certificate: one SVG fragment per score kind with its
// icon, name, value and a bar that is full at 20,000. `render_certificate`
// writes them into the template's score section; pure text building, any
// thread.

#include <array>
#include <string>
#include <string_view>

#include "orsane_pdf_report/report.hpp"

namespace orsane_pdf_report {

inline constexpr float kFullBarScore = 20000.0F;

// Colours as "#RRGGBB" texts.
struct ScoreCardColors {
  std::string_view accent;  // icon fill
  std::string_view text;    // name and score
  std::string_view bar_background;
  std::string_view bar_fill;
};
ScoreCardColors score_card_colors(ReportTheme theme);

struct ColumnLayout {
  float icon_x = 0;
  float name_x = 0;
  float score_end_x = 0;  // the score is right-aligned here
  float bar_x = 0;
  float bar_width = 0;
};
inline constexpr ColumnLayout kLeftColumn{50, 68, 280, 50, 230};
inline constexpr ColumnLayout kRightColumn{313, 331, 545, 313, 232};

struct RowPosition {
  float icon_y = 0;
  float text_y = 0;  // baseline
  float bar_y = 0;
};
// Row `j` of a column, counted from 0.
RowPosition score_row(int j);

// "Ray Tracing", "Acceleration Structure", ...
std::string_view score_kind_name(Score kind);

// The icon of the kind, drawn in "#94C191".
std::string_view score_icon(Score kind);

// The score of `kind` as the card writes it; "-" when the run has none (no
// data is not a score of 0).
std::string score_text(const Scores& scores, Score kind);

// Appends the card of `kind`; a kind without a score shows "-" and an empty bar.
void score_card_svg(std::string& out, const Scores& scores, Score kind, const ColumnLayout& column,
                    const RowPosition& row, const ScoreCardColors& colors);

// Cards for `kinds` dealt alternately into the left and right column, with the
// column comments; "" when `kinds` is empty.
std::string scores_section(const Scores& scores, const std::vector<Score>& kinds, const ScoreCardColors& colors);

}  // namespace orsane_pdf_report
