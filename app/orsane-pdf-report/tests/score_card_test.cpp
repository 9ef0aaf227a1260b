/*
 * Checks the SVG text of score cards as strings, without rendering it. Single cards go through a
 * helper that fixes the position to the left column's first row, so the expected coordinates are
 * constants; the last test builds a whole section to check how cards are dealt out. Between them
 * the tests cover bar length, exact markup, icon colours per theme and column placement. Spacing
 * and attribute order in the generated markup matter here, since most checks search for literal
 * fragments.
 */
#include "score_card.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>

namespace orsane_pdf_report {
namespace {

using orsane_highscore_api::Score;

std::string card(const Scores& scores, Score kind, ReportTheme theme = ReportTheme::Dark) {
  std::string out;
  score_card_svg(out, scores, kind, kLeftColumn, score_row(0), score_card_colors(theme));
  return out;
}

// The width of the second (filled) bar of a card.
std::string fill_width(const std::string& svg) {
  // Matches only rects whose attributes begin with x, y, width in that order, so reordering them
  // in the generator makes the bars invisible to this helper.
  static const std::regex bar(R"re(<rect x="[^"]*" y="[^"]*" width="([^"]*)")re");
  std::vector<std::string> widths;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), bar); it != std::sregex_iterator(); ++it) {
    widths.push_back((*it)[1]);
  }
  // With any other number of matches the result is a text such as "<3 bars>", which equals no
  // expected width and shows the count in the failure message.
  return widths.size() == 2 ? widths[1] : "<" + std::to_string(widths.size()) + " bars>";
}

TEST(ScoreCard, BarFillsUpTo20000) {
  // The width is 230 * score / 20000, capped at 230: 10000 gives 115, 1 gives 0.0115, and 35000
  // stops at the full 230.
  const struct {
    std::optional<std::uint32_t> score;
    const char* width;
  } cases[] = {{10000, "115"}, {20000, "230"}, {35000, "230"}, {std::nullopt, "0"}, {1, "0.0115"}};
  for (const auto& c : cases) {
    Scores scores;
    if (c.score) scores.values[Score::Compute] = *c.score;
    const auto svg = card(scores, Score::Compute);
    EXPECT_EQ(fill_width(svg), c.width) << c.score.value_or(0);
    // No data is not a score of 0.
    const std::string shown = c.score ? std::to_string(*c.score) : "-";
    EXPECT_NE(svg.find(fmt::format("text-anchor=\"end\">{}</text>", shown)), std::string::npos) << shown;
  }
}

TEST(ScoreCard, WritesTheExactMarkupWithShortestNumbers) {
  Scores scores;
  scores.values[Score::Driver] = 4242;
  const auto svg = card(scores, Score::Driver);
  // `rfind(prefix, 0)` can match only at position 0, so this tests how the card starts.
  EXPECT_EQ(svg.rfind("  <g>\n    <g transform=\"translate(50, 278) scale(0.85)\">\n      <svg ", 0), 0U) << svg;
  EXPECT_NE(svg.find("    <text x=\"68\" y=\"290\" font-family=\"'Inter'\" font-weight=\"400\" font-size=\"12\" "
                     "fill=\"#F7F4E7\">Driver</text>\n"),
            std::string::npos);
  EXPECT_NE(svg.find("    <rect x=\"50\" y=\"298\" width=\"230\" height=\"3.277\" rx=\"1.092\" ry=\"1.092\" "
                     "fill=\"#2E332F\"/>\n"),
            std::string::npos);
  // 4242 * 230 / 20000 = 48.783. The filled bar must close the group, after the background bar, so
  // that it is painted on top.
  EXPECT_TRUE(svg.ends_with("width=\"48.783\" height=\"3.277\" rx=\"1.092\" ry=\"1.092\" fill=\"#FD663A\"/>\n  </g>\n"))
      << svg;
}

TEST(ScoreCard, IconsTakeTheThemeAccent) {
  for (const auto theme : {ReportTheme::Dark, ReportTheme::Light, ReportTheme::Print}) {
    const auto accent = std::string(score_card_colors(theme).accent);
    // Casting the loop counter relies on the score kinds being numbered without gaps from 0 up to
    // UpscalerPerformance.
    for (int kind = 0; kind <= static_cast<int>(Score::UpscalerPerformance); ++kind) {
      const auto svg = card({}, static_cast<Score>(kind), theme);
      // A theme whose own accent is this colour would rightly contain it, so the check applies to
      // the other accents only.
      if (accent != "#94C191") {
        EXPECT_EQ(svg.find("#94C191"), std::string::npos) << kind;
      }
      EXPECT_EQ(svg.find("var(--fill-0"), std::string::npos) << kind;
    }
    const auto card_text = card({}, Score::Rasterization, theme);
    // Cutting at the first text element leaves just the icon, so accent fills later in the card
    // are not counted.
    const auto raster = card_text.substr(0, card_text.find("<text"));
    std::size_t fills = 0;
    for (auto at = raster.find("fill=\"" + accent + "\""); at != std::string::npos;
         at = raster.find("fill=\"" + accent + "\"", at + 1)) {
      ++fills;
    }
    EXPECT_EQ(fills, 11U) << accent;
  }
}

TEST(ScoreCard, SectionDealsKindsIntoTwoColumns) {
  const std::vector<Score> five{Score::RayTracing, Score::AccelerationStructureBuilds, Score::Rasterization,
                                Score::Compute, Score::Driver};
  const auto section = scores_section({}, five, score_card_colors(ReportTheme::Light));
  const auto right = section.find("\n  <!-- RIGHT COLUMN -->\n");
  // These two checks must stop the test on failure: `substr(right)` throws when the marker was not
  // found.
  ASSERT_EQ(section.rfind("  <!-- LEFT COLUMN -->\n", 0), 0U);
  ASSERT_NE(right, std::string::npos);
  const auto left_part = section.substr(0, right);
  const auto right_part = section.substr(right);
  // Kinds alternate between columns, left first: entries 0, 2 and 4 go left, 1 and 3 right. Rows
  // are 45 units apart, hence 278, 323, 368.
  for (const char* text : {"translate(50, 278)", "translate(50, 323)", "translate(50, 368)", ">Ray Tracing<",
                           ">Rasterization<", ">Driver<"}) {
    EXPECT_NE(left_part.find(text), std::string::npos) << text;
  }
  for (const char* text :
       {"translate(313, 278)", "translate(313, 323)", ">Acceleration Structure<", ">Compute<", "x=\"545\" y=\"335\""}) {
    EXPECT_NE(right_part.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(right_part.find("translate(313, 368)"), std::string::npos);
  EXPECT_EQ(scores_section({}, {}, score_card_colors(ReportTheme::Dark)), "");
}

}  // namespace
}  // namespace orsane_pdf_report
