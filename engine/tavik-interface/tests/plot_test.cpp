/*
 * Checks plots and the debug windows around them, from the pure arithmetic of axes and grid marks
 * to windows laid out in headless frames. The arithmetic tests walk tables of cases and need no
 * ImGui context. The window tests draw a frame first, because positions, bounds and marks are
 * known only after layout, then move the mouse or change the parameters and draw again. Their draw
 * lambdas capture by reference, so each frame sees the current settings and overwrites the last
 * response.
 */
#include "headless.hpp"

#include "tavik_interface/debug_windows.hpp"
#include "tavik_interface/plot.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

namespace tavik_interface {
namespace {

using testing::Headless;

TEST(HistogramAxis, MarksSitAtWarpedLuminancesAndLabelTheLuminance) {
  struct Case {
    std::uint32_t scale;
    float exponent;
    double luminance;
    double x;
    const char* label;
  };
  // A luminance sits at (luminance / scale)^(1 / exponent), and the label undoes this. With scale
  // 4 and exponent 2, luminance 100 sits at sqrt(100 / 4) = 5, and 5^2 * 4 gives back "100".
  const Case cases[] = {{1, 2.0f, 100, 10, "100"},
                        {1, 1.0f, 100, 100, "100"},
                        {1, 1.0f, 0.05, 0.05, "0.05"},
                        {1, 2.0f, 10000, 100, "10000"},
                        {4, 2.0f, 100, 5, "100"},
                        {1, 2.0f, 0.25, 0.5, "0.25"},
                        // The square of the square root comes back as 0.049999999999999996.
                        {1, 2.0f, 0.05, std::sqrt(0.05), "0.05"},
                        {3, 2.2f, 2.5, std::pow(2.5 / 3, 1 / double(2.2f)), "2.5"}};
  for (const Case& c : cases) {
    const HistogramAxis axis{c.scale, c.exponent};
    // The position may be off by a few units in the last place, but the label must match exactly,
    // so rounding noise has to be gone from the text.
    EXPECT_DOUBLE_EQ(axis.position(c.luminance), c.x) << c.luminance;
    EXPECT_EQ(axis.label(c.x), c.label) << c.luminance;
  }
  // Scale 1 and exponent 1 leave luminances unwarped, so the marks can be compared with the table
  // directly.
  const auto marks = HistogramAxis{1, 1.0f}.grid_marks();
  ASSERT_EQ(marks.size(), 15u);
  for (std::size_t i = 0; i < marks.size(); ++i) {
    EXPECT_EQ(marks[i].value, kHistogramLuminances[i]);
    EXPECT_EQ(marks[i].step_size, kHistogramLuminances[i]);
  }
}

// Automatic marks are whole multiples of 1, 2 or 5 × 10^k, labelled as such.
TEST(Plot, AutomaticGridMarksAreCleanDecimals) {
  // The target count sets the step only roughly: 0.7..1.3 with a target of 7 asks for 0.086 and
  // gets 0.1. Marks stay inside the range, so -0.35..0.35 starts at -0.3, and a bound that is
  // itself a multiple gets a mark, so 1000..3500 in steps of 500 has six marks for a target of 5.
  const struct {
    double min, max;
    int target;
    const char* labels;
  } cases[] = {{0, 0.3, 6, "0 0.05 0.1 0.15 0.2 0.25 0.3"},
               {-0.35, 0.35, 7, "-0.3 -0.2 -0.1 0 0.1 0.2 0.3"},
               {0.7, 1.3, 7, "0.7 0.8 0.9 1 1.1 1.2 1.3"},
               {0, 3e-7, 6, "0 0.00000005 0.0000001 0.00000015 0.0000002 0.00000025 0.0000003"},
               {1000, 3500, 5, "1000 1500 2000 2500 3000 3500"},
               {0, 4e20, 4,
                "0 100000000000000000000 200000000000000000000 300000000000000000000 "
                "400000000000000000000"}};
  for (const auto& c : cases) {
    std::string labels;
    for (const GridMark& mark : automatic_grid_marks(c.min, c.max, c.target)) {
      // Joining the labels lets one comparison check the number of marks, their order and their
      // text.
      labels += (labels.empty() ? "" : " ") + shortest_decimal(mark.value);
    }
    EXPECT_EQ(labels, c.labels) << c.min << ".." << c.max;
  }
}

// The histogram's warped axis crowds 0, 0.05, 0.25 and 1 into a few pixels:
// every grid line is drawn, but no label runs into the one before it.
TEST(LuminanceHistogramWindow, CrowdedMarksDropLabelsRatherThanOverlap) {
  Headless ui;
  PlotResponse response;
  // With exponent 2 the first four marks sit at 0, 0.22, 0.5 and 1 on an axis that ends at 100.
  // Over about 500 points that puts them within some five points of each other, less than their
  // labels need.
  const HistogramAxis axis{1, 2.0f};
  ui.frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("Luminance histogram");
    response = Plot("histogram")
                   .size(ImVec2(500, 300))
                   .x_axis_formatter([axis](double x) { return axis.label(x); })
                   .x_grid_marks(axis.grid_marks())
                   .show([](PlotUi& plot) { plot.line(PlotLine{.name = "h", .points = {{0, 0}, {100, 1}}}); });
    ImGui::End();
  });
  ASSERT_EQ(response.x_marks.size(), kHistogramLuminances.size());
  // Both end labels must survive the thinning.
  EXPECT_EQ(response.x_marks.front().label, "0");
  EXPECT_EQ(response.x_marks.back().label, "10000");
  float previous_end = -1e9f;
  int hidden = 0;
  for (const DrawnGridMark& mark : response.x_marks) {
    if (mark.label.empty()) {
      ++hidden;
      continue;
    }
    // A label is centred on its mark, so half its width lies on each side.
    const float half = ImGui::CalcTextSize(mark.label.c_str()).x / 2;
    EXPECT_GT(mark.screen_x - half, previous_end) << mark.label << " runs into the label before it";
    previous_end = mark.screen_x + half;
  }
  // The loop skips empty labels, so this makes sure that some were really dropped.
  EXPECT_GT(hidden, 0);
}

// Sizes are points times pixels per point, rounded down: 50.25 * 2 = 100.5 gives 100. Negative
// sizes become 0, and sizes beyond 32 bits stop at the largest value.
TEST(HistogramAxis, PixelSizeTruncatesAndClamps) {
  const std::tuple<ImVec2, float, std::uint32_t, std::uint32_t> cases[] = {
      {ImVec2(100.7f, 50.2f), 1.0f, 100, 50},
      {ImVec2(100.5f, 50.25f), 2.0f, 201, 100},
      {ImVec2(-3, 4), 1.0f, 0, 4},
      {ImVec2(5e9f, 1), 1.0f, 4294967295u, 1},
  };
  for (const auto& [points, ppp, w, h] : cases) {
    EXPECT_EQ(histogram_pixel_size(points, ppp), (std::array<std::uint32_t, 2>{w, h})) << points.x;
  }
}

TEST(Plot, AutomaticBoundsHoldEveryItemAndStackedBarsStack) {
  Headless ui;
  PlotResponse response;
  ui.frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("Frame breakdown");
    response = Plot("bars").size(ImVec2(500, 300)).show([](PlotUi& plot) {
      plot.bars(BarChart{.name = "gpu", .bars = {{0, 2, 1}, {1, 3, 1}}});
      plot.bars(BarChart{.name = "cpu", .bars = {{0, 4, 1}, {1, 1, 1}}, .stacked = true});
      // The line reaches from -1 to 2 and sets the x bounds, while its height of 0.5 lies inside
      // the range of the bars.
      plot.line(PlotLine{.name = "budget", .points = {{-1, 0.5}, {2, 0.5}}});
    });
    ImGui::End();
  });
  EXPECT_EQ(response.bounds.min_x, -1);
  EXPECT_EQ(response.bounds.max_x, 2);
  // The lowest line point is 0.5, so the 0 comes from the foot of the bars.
  EXPECT_EQ(response.bounds.min_y, 0);
  // At x = 1 the stack reaches only 3 + 1 = 4.
  EXPECT_EQ(response.bounds.max_y, 6) << "2 + 4 stacked at x = 0";
  ASSERT_FALSE(response.y_marks.empty());
  EXPECT_EQ(response.y_marks.back().mark.value, 6);
  EXPECT_EQ(response.y_marks.back().label, "6");
}

TEST(Plot, HoverTextUsesTheFormatter) {
  Headless ui;
  PlotResponse response;
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("Frame breakdown");
    response =
        Plot("line")
            .size(ImVec2(500, 300))
            .hover_formatter([](std::string_view name, PlotPoint p) { return fmt::format("{} {:.1f} ms", name, p.y); })
            .show([](PlotUi& plot) { plot.line(PlotLine{.name = "frame", .points = {{0, 1}, {0.5, 2}, {1, 3}}}); });
    ImGui::End();
  };
  // This frame supplies the area and bounds needed to turn the plot point (0.5, 2) into a mouse
  // position.
  ui.frame(draw);
  const PlotTransform transform(response.area, response.bounds);
  ui.mouse(transform.screen({0.5, 2}), false);
  ui.frame(draw);
  ui.frame(draw);
  EXPECT_EQ(response.hover_text, "frame 2.0 ms");
}

TEST(LuminanceHistogramWindow, MessageUntilATextureExistsThenThePlot) {
  Headless ui;
  bool open = true;
  LuminanceHistogramParams params{.has_luminance_texture = false, .axis = {1, 2.0f}};
  int painted = 0;
  ImRect area;
  const auto draw = [&] {
    // The callback counts its calls and keeps the plot's area, which shows whether the plot was
    // drawn and where.
    luminance_histogram_window(ui.context(), &open, params, [&](PlotUi& plot) {
      ++painted;
      area = plot.area();
      plot.line(PlotLine{.name = "histogram", .points = {{0, 0}, {100, 1}}});
    });
  };
  ui.frame(draw);
  EXPECT_EQ(painted, 0);
  ImGuiWindow* window = ImGui::FindWindowByName("Luminance histogram");
  ASSERT_NE(window, nullptr);
  // `SizeFull` is the window's uncollapsed size, here the default it opens with, as nothing has
  // resized it.
  EXPECT_EQ(window->SizeFull.x, 500);
  EXPECT_EQ(window->SizeFull.y, 345);
  params.has_luminance_texture = true;
  ui.frame(draw);
  EXPECT_EQ(painted, 1);
  // Bounds 0..100 on x: the mark of luminance 100 sits a tenth of the way across.
  const PlotTransform transform(area, PlotBounds{0, 0, 100, 1});
  EXPECT_NEAR(transform.screen_x(HistogramAxis{1, 2.0f}.position(100)), area.Min.x + area.GetWidth() / 10, 1e-3);
}

TEST(BloomWindow, SlidersCannotLeaveTheirRanges) {
  Headless ui;
  bool open = true;
  tavik_render_pass_bloom::BloomSettings settings{.max_luminance = 1, .luminance_threshold = 1, .strength = 0.1f};
  const auto draw = [&] { bloom_window(ui.context(), &open, settings); };
  // The first frame lays the window out, so that the rows can be located below.
  ui.frame(draw);
  ImGuiWindow* window = ImGui::FindWindowByName("Bloom");
  ASSERT_NE(window, nullptr);
  // Drag each slider far to the right: they stop at 10, 15 and 4.
  const float* fields[] = {&settings.luminance_threshold, &settings.max_luminance, &settings.strength};
  const float maxima[] = {10.0f, 15.0f, 4.0f};
  const float first_y = window->DC.CursorStartPos.y;
  const float row = ImGui::GetFrameHeightWithSpacing();
  for (int i = 0; i < 3; ++i) {
    // The vertical centre of row i: i whole rows with spacing, then half a frame height.
    const float y = first_y + row * static_cast<float>(i) + ImGui::GetFrameHeight() / 2;
    // The press lands 20 points into the row, and the release at x = 5000 is far beyond the
    // 1280-point display.
    ui.drag(ImVec2(window->DC.CursorStartPos.x + 20, y), ImVec2(5000, y), draw);
    EXPECT_EQ(*fields[i], maxima[i]) << i;
  }
}

TEST(SkyEditorWindow, SectionsFollowTheSkySelection) {
  Headless ui;
  bool open = true;
  std::vector<std::string> drawn;
  SkyEditorContents contents{.uses_environment_image = false,
                             .sun = [&] { drawn.push_back("sun"); },
                             .atmosphere_or_image = [&] { drawn.push_back("rest"); }};
  ui.frame([&] { sky_editor_window(ui.context(), &open, contents); });
  EXPECT_EQ(ImGui::FindWindowByName("Sky Editor")->SizeFull.y, 800);
  contents.uses_environment_image = true;
  ui.frame([&] { sky_editor_window(ui.context(), &open, contents); });
  // Two frames have been drawn so far, and each runs both callbacks with the sun first, whichever
  // sky is selected. The check must come before the third frame, which adds two more entries.
  EXPECT_EQ(drawn, (std::vector<std::string>{"sun", "rest", "sun", "rest"}));
  // A height of 10 is below the minimum, so the next frame has to raise it.
  ImGui::SetWindowSize("Sky Editor", ImVec2(450, 10));
  ui.frame([&] { sky_editor_window(ui.context(), &open, contents); });
  EXPECT_EQ(ImGui::FindWindowByName("Sky Editor")->SizeFull.y, 150) << "the minimum follows the selection";
}

}  // namespace
}  // namespace tavik_interface
