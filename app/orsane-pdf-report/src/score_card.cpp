/*
 * Builds the certificate's score cards as SVG text. scores_section deals the kinds into two
 * columns and calls score_card_svg for each, which combines a column layout, a row position and
 * the theme's colours with the recoloured icon and the score. The functions share no mutable
 * state; a card is appended to the string the caller passes in.
 */
#include "score_card.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "certificate_text.hpp"
#include "embedded_assets.hpp"

namespace orsane_pdf_report {

ScoreCardColors score_card_colors(ReportTheme theme) {
  switch (theme) {
    case ReportTheme::Dark: return {"#94C191", "#F7F4E7", "#2E332F", "#FD663A"};
    case ReportTheme::Light: return {"#45704A", "#1A1A1A", "#E5E5E5", "#FD663A"};
    case ReportTheme::Print: return {"#333333", "#1A1A1A", "#CCCCCC", "#333333"};
  }
  // Reached only when theme holds a value outside the enumerators; such a value gets the dark
  // colours.
  return score_card_colors(ReportTheme::Dark);
}

// Rows are 45 units apart, and the three offsets keep icon, baseline and bar together: row 2 gives
// 368, 380 and 388.
RowPosition score_row(int j) {
  const auto step = 45.0F * static_cast<float>(j);
  return {278.0F + step, 290.0F + step, 298.0F + step};
}

std::string_view score_kind_name(Score kind) {
  switch (kind) {
    case Score::RayTracing: return "Ray Tracing";
    case Score::AccelerationStructureBuilds: return "Acceleration Structure";
    case Score::Rasterization: return "Rasterization";
    case Score::Compute: return "Compute";
    case Score::Workgraphs: return "Workgraphs";
    case Score::Nrc: return "NRC";
    case Score::Driver: return "Driver";
    case Score::Energy: return "Energy Consumption";
    case Score::UpscalerImageQuality1: return "Image Quality 1";
    case Score::UpscalerImageQuality2: return "Image Quality 2";
    case Score::UpscalerPerformance: return "Upscaler Performance";
  }
  return "";
}

// Nrc and Workgraphs have no drawing of their own and borrow the ray tracing and compute icons.
std::string_view score_icon(Score kind) {
  switch (kind) {
    case Score::RayTracing:
    case Score::Nrc: return assets::ray_tracing;
    case Score::AccelerationStructureBuilds: return assets::acceleration_structure;
    case Score::Rasterization: return assets::rasterization;
    case Score::Compute:
    case Score::Workgraphs: return assets::compute;
    case Score::Driver: return assets::driver;
    case Score::Energy: return assets::energy;
    case Score::UpscalerImageQuality1: return assets::image_quality_1;
    case Score::UpscalerImageQuality2: return assets::image_quality_2;
    case Score::UpscalerPerformance: return assets::upscaler_performance;
  }
  return "";
}

namespace {

// Lines without their terminators; a carriage return before a line feed is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into text, so the caller must keep that text alive while using them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without this break the last unterminated line would loop forever, since npos + 1 wraps to 0
    // and removes nothing. A final line feed adds no empty line: "a\nb\n" gives two lines.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string recoloured_icon(Score kind, std::string_view accent) {
  std::string icon;
  for (const auto line : split_lines(score_icon(kind))) {
    // The separator depends on icon being non-empty, so blank lines at the start of the drawing
    // vanish while later ones are kept.
    if (!icon.empty()) icon += '\n';
    icon += line;
  }
  const auto fill = fmt::format("fill=\"{}\"", accent);
  // The icon colour may be spelled as a CSS variable with a default or as a plain value; both
  // become the accent. Other fills, such as another colour, are left as they are.
  replace_all(icon, "fill=\"var(--fill-0, #94C191)\"", fill);
  replace_all(icon, "fill=\"#94C191\"", fill);
  return icon;
}

}  // namespace

std::string score_text(const Scores& scores, Score kind) {
  const auto found = scores.values.find(kind);
  return found == scores.values.end() ? std::string("-") : fmt::format("{}", found->second);
}

void score_card_svg(std::string& out, const Scores& scores, Score kind, const ColumnLayout& column,
                    const RowPosition& row, const ScoreCardColors& colors) {
  const auto found = scores.values.find(kind);
  const std::uint32_t score = found == scores.values.end() ? 0 : found->second;
  // fmt writes floats in their shortest round-trip form: 50, not 50.0.
  out += "  <g>\n";
  // SVG applies the scale to the icon's own coordinates before the translation, so icon_x and
  // icon_y are not shrunk: icon point (10, 10) in the first left card lands at (58.5, 286.5).
  out += fmt::format("    <g transform=\"translate({}, {}) scale(0.85)\">\n", column.icon_x, row.icon_y);
  // Held in a variable because the loop reads views into this string.
  const auto icon = recoloured_icon(kind, colors.accent);
  for (const auto line : split_lines(icon)) {
    out += fmt::format("      {}\n", line);
  }
  out += "    </g>\n";
  out += fmt::format(
      "    <text x=\"{}\" y=\"{}\" font-family=\"'Inter'\" font-weight=\"400\" font-size=\"12\" fill=\"{}\">"
      "{}</text>\n",
      column.name_x, row.text_y, colors.text, score_kind_name(kind));
  out += fmt::format(
      "    <text x=\"{}\" y=\"{}\" font-family=\"'Inter'\" font-weight=\"600\" font-size=\"12\" fill=\"{}\" "
      "text-anchor=\"end\">{}</text>\n",
      column.score_end_x, row.text_y, colors.text, score_text(scores, kind));
  const auto bar = [&](float width, std::string_view colour) {
    out += fmt::format(
        "    <rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"3.277\" rx=\"1.092\" ry=\"1.092\" fill=\"{}\"/>\n",
        column.bar_x, row.bar_y, width, colour);
  };
  // SVG paints in document order, so the background has to be written before the filled part.
  bar(column.bar_width, colors.bar_background);
  // The cap keeps high scores inside the track: in the left column 5000 gives 0.25 × 230 = 57.5,
  // while 25000 stays at 230.
  bar(std::min(static_cast<float>(score) / kFullBarScore, 1.0F) * column.bar_width, colors.bar_fill);
  out += "  </g>\n";
}

std::string scores_section(const Scores& scores, const std::vector<Score>& kinds, const ScoreCardColors& colors) {
  if (kinds.empty()) return {};
  std::string left;
  std::string right;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // Two neighbouring kinds share a row. Five kinds fill rows 0 to 2 on the left and rows 0 and 1
    // on the right.
    const int row = static_cast<int>(i / 2);
    if (i % 2 == 0) {
      score_card_svg(left, scores, kinds[i], kLeftColumn, score_row(row), colors);
    } else {
      score_card_svg(right, scores, kinds[i], kRightColumn, score_row(row), colors);
    }
  }
  return "  <!-- LEFT COLUMN -->\n" + left + "\n  <!-- RIGHT COLUMN -->\n" + right;
}

}  // namespace orsane_pdf_report
