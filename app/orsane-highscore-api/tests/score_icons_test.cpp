/*
 * Checks the score icons as SVG text and the statistic that condenses a list of image-quality
 * values into one number. The icon test searches each returned SVG for the view box, aspect
 * setting and path count listed for its kind, and for leftovers of a fixed colour. The statistic
 * tests compare with results worked out by hand; the flag chooses whether the highest or the
 * lowest values count as the worst.
 */
#include <gtest/gtest.h>

#include <orsane_highscore_api/score_icons.hpp>

#include <limits>
#include <string>
#include <vector>

namespace orsane_highscore_api {
namespace {

// Counts matches that do not overlap: after a hit the search goes on behind it, so `aa` is found
// twice in `aaaa`. what must not be empty, because its length is what moves the search forward.
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(ScoreIcons, TakeTheTextColourAndKeepTheirShapes) {
  struct Case {
    Score kind;
    std::string_view view_box;
    std::string_view aspect;
    std::size_t filled_paths;
  };
  const std::vector<Case> cases{
      {Score::RayTracing, "0 0 16.5 16.5", "none", 5},
      {Score::AccelerationStructureBuilds, "0 0 16.5 16.5", "none", 5},
      {Score::Rasterization, "0 0 16.5022 16.5003", "none", 11},
      {Score::Compute, "0 0 16.5 16.3962", "none", 2},
      {Score::Workgraphs, "0 0 16.5 16.5", "none", 5},
      {Score::Nrc, "0 0 16.5 16.5", "none", 5},
      {Score::Driver, "0 0 16.5 16.5", "none", 3},
      {Score::Energy, "0 0 16.5 16.5003", "none", 1},
      {Score::UpscalerImageQuality1, "0 -5 20.5 21.5", "xMidYMid meet", 2},
      {Score::UpscalerImageQuality2, "0 -5 20.5 21.5", "xMidYMid meet", 2},
      {Score::UpscalerPerformance, "0 -5 20.5 21.5", "xMidYMid meet", 2},
  };
  for (const Case& c : cases) {
    const std::string svg = score_icon_svg(c.kind);
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(count(svg, "#94C191"), 0U);
    EXPECT_EQ(count(svg, "var(--fill-0"), 0U);
    EXPECT_EQ(count(svg, "94C191"), 0U);
    // The same number is expected for fills and for paths, so a path that lost its currentColor
    // fill makes one of the two checks fail.
    EXPECT_EQ(count(svg, "fill=\"currentColor\""), c.filled_paths);
    EXPECT_EQ(count(svg, "<path"), c.filled_paths);
    EXPECT_EQ(count(svg, "viewBox=\"" + std::string(c.view_box) + "\""), 1U);
    EXPECT_EQ(count(svg, "preserveAspectRatio=\"" + std::string(c.aspect) + "\""), 1U);
    EXPECT_TRUE(svg.starts_with("<svg ") && svg.ends_with("</svg>"));
  }
  EXPECT_EQ(score_icon_svg(Score::Workgraphs), score_icon_svg(Score::RayTracing));
  EXPECT_EQ(score_icon_svg(Score::Nrc), score_icon_svg(Score::RayTracing));
  EXPECT_NE(score_icon_svg(Score::Driver), score_icon_svg(Score::RayTracing));
}

TEST(ImageQualityStatistic, AveragesTheMeanWithTheWorstTenth) {
  const std::vector<float> tenths{0.1F, 0.2F, 0.3F, 0.4F, 0.5F, 0.6F, 0.7F, 0.8F, 0.9F, 1.0F};
  // The mean is 0.55, and the worst tenth of ten values is one value: 1.0 with true, 0.1 with
  // false. That gives (0.55 + 1.0) / 2 = 0.775 and (0.55 + 0.1) / 2 = 0.325.
  EXPECT_FLOAT_EQ(image_quality_statistic(tenths, true), 0.775F);
  EXPECT_FLOAT_EQ(image_quality_statistic(tenths, false), 0.325F);
  // A single value is both the mean and the tail, so it has to come back exactly.
  EXPECT_EQ(image_quality_statistic(std::vector<float>{0.37F}, true), 0.37F);
  EXPECT_EQ(image_quality_statistic(std::vector<float>{0.37F}, false), 0.37F);

  // Eleven values: the tail is two values (here 10 and 10 or 0 and 0).
  std::vector<float> eleven(9, 5.0F);
  eleven.push_back(10.0F);
  eleven.push_back(10.0F);
  const float mean = 65.0F / 11.0F;
  EXPECT_FLOAT_EQ(image_quality_statistic(eleven, true), mean * 0.5F + 5.0F);
  // With false the tail is the two lowest values, 5 and 5, and half their average is 2.5.
  EXPECT_FLOAT_EQ(image_quality_statistic(eleven, false), mean * 0.5F + 2.5F);

  // The input order does not matter, and the input is left as it was.
  std::vector<float> shuffled{0.9F, 0.1F, 0.5F, 1.0F, 0.3F, 0.7F, 0.2F, 0.8F, 0.4F, 0.6F};
  const std::vector<float> before = shuffled;
  EXPECT_FLOAT_EQ(image_quality_statistic(shuffled, true), 0.775F);
  EXPECT_EQ(shuffled, before);

  // Total order: a positive NaN is the highest value, a negative NaN the lowest.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(image_quality_statistic(std::vector<float>{1.0F, nan}, true)));
  std::vector<float> with_negative_nan(19, 1.0F);
  with_negative_nan.push_back(-nan);
  EXPECT_TRUE(std::isnan(image_quality_statistic(with_negative_nan, false)));
}

TEST(ImageQualityStatisticDeathTest, AnEmptyListIsABrokenInvariant) {
  // The call runs in a child process, which has to die with this text on its error output.
  EXPECT_DEATH(image_quality_statistic({}, true), "the image-quality statistic needs at least one value");
}

}  // namespace
}  // namespace orsane_highscore_api
