/*
 * Paints the upscaling overlay into a headless ImGui context and checks the result by reading back
 * vertices, clip rectangles and windows instead of pixels. Each overlay part is told apart by its
 * exact vertex colour, so a changed colour in the painter makes the matching counts here fail. The
 * fixture's paint opens a frame and leaves it open, and TearDown closes it; a test that closes
 * frames itself must therefore leave one open when it ends.
 */
#include "orsane_frame/upscaling_overlay.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <orsane_i18n/translations.hpp>
#include <tavik_interface/testing/headless_ui.hpp>

namespace orsane_frame {
namespace {

using orsane_core::BenchmarkKind;

// A colour map that writes the position into red, so each vertex shows where it sampled.
std::array<std::uint8_t, 3> position_in_red(float t) { return {static_cast<std::uint8_t>(std::lround(t * 255)), 1, 2}; }

// Rebuilds the colour from the vertex's own red, so red may be anything while green 1, blue 2 and
// full alpha must match what position_in_red returns.
bool is_legend(const ImDrawVert& v) { return v.col == IM_COL32((v.col >> IM_COL32_R_SHIFT) & 0xff, 1, 2, 0xff); }

std::size_t count_colour(const ImDrawList& list, ImU32 colour) {
  std::size_t count = 0;
  for (const ImDrawVert& v : list.VtxBuffer) count += v.col == colour;
  return count;
}

// The comparison quadrants: A top left, B top right, D bottom left, C bottom right.
UpscalingOverlayView quadrants() {
  // Each rectangle is 400 x 225 and the array runs clockwise (A, B, C, D), so the bottom right one
  // comes before the bottom left. The expected lengths in the tests derive from the height of 225.
  UpscalingOverlayView view;
  view.comparison_shown = true;
  view.rects = {Rect{100, 100, 500, 325}, Rect{500, 100, 900, 325}, Rect{500, 325, 900, 550}, Rect{100, 325, 500, 550}};
  view.output = Size{2560, 1440};
  view.upscaler_type = 1;
  return view;
}

class UpscalingOverlay : public ::testing::Test {
 protected:
  // The vertices and commands one painting adds to a fresh draw list.
  const ImDrawList& paint(const UpscalingOverlayView& view) {
    ImGui::NewFrame();
    // ImGui clears this list when it is first asked for in a new frame, so the counts cover one
    // painting only. The returned reference is good until the next frame's painting.
    ImDrawList* list = ImGui::GetForegroundDrawList();
    paint_upscaling_overlay(*list, view, 4, 3, position_in_red, nullptr);
    painted_ = list;
    return *list;
  }
  void TearDown() override { ImGui::EndFrame(); }

  tavik_interface::testing::HeadlessContext context_;
  const ImDrawList* painted_ = nullptr;
};

TEST_F(UpscalingOverlay, LegendOutlineSeparatorsAndLabelsInsideTheRectanglesUnion) {
  const ImDrawList& list = paint(quadrants());
  std::vector<ImDrawVert> legend;
  for (const ImDrawVert& v : list.VtxBuffer) {
    if (is_legend(v)) legend.push_back(v);
  }
  // 33 pairs from the top down; each pair spans the bar and samples the map at 1 - i / 32.
  ASSERT_EQ(legend.size(), 66u);
  // Vertices 2i and 2i + 1 form pair i, so index 64 is the left end of the last pair, 32. The bar
  // is 70 % of one rectangle's height: 0.7 x 225 = 157.5 pixels.
  const float top = legend[0].pos.y, bottom = legend[64].pos.y;
  EXPECT_NEAR(bottom - top, 0.7f * 225.0f, 1e-3f);
  for (int i = 0; i <= 32; ++i) {
    const float t = static_cast<float>(i) / 32.0f;
    for (const ImDrawVert& v : {legend[2 * i], legend[2 * i + 1]}) {
      // The map's end lies at the top: pair 0 has red 255, pair 8 has 0.75 x 255 = 191.25, rounded
      // to 191, and pair 32 has 0.
      EXPECT_EQ((v.col >> IM_COL32_R_SHIFT) & 0xff, static_cast<ImU32>(std::lround((1.0f - t) * 255))) << i;
      EXPECT_NEAR(v.pos.y, top + t * (bottom - top), 1e-3f) << i;
    }
    EXPECT_LT(legend[2 * i].pos.x, legend[2 * i + 1].pos.x);
  }
  EXPECT_GT(count_colour(list, IM_COL32(0xfd, 0x66, 0x3a, 0x7f)), 0u) << "crop outline";
  EXPECT_GT(count_colour(list, IM_COL32(0x00, 0x00, 0x00, 0x7f)), 0u) << "legend outline";
  // A plain filled rectangle takes four vertices, so two separators give eight.
  EXPECT_EQ(count_colour(list, IM_COL32(0x07, 0x19, 0x0b, 0xff)), 8u) << "two separators";
  EXPECT_GT(count_colour(list, IM_COL32(0xff, 0xff, 0xff, 0xff)), 0u) << "labels";
  // The clip is the rectangles' union grown upwards to take in the labels
  // over the top row, which stand above it.
  const ImDrawCmd* clipped = nullptr;
  for (const ImDrawCmd& command : list.CmdBuffer) {
    // Left, right and bottom must equal the union exactly; the top is left out of the match
    // because it is checked separately below.
    if (command.ElemCount > 0 && command.ClipRect.x == 100 && command.ClipRect.z == 900 && command.ClipRect.w == 550) {
      clipped = &command;
    }
  }
  ASSERT_NE(clipped, nullptr);
  // About 5.42 pixels for a rectangle 225 high, so the clip has to start above y = 94.58.
  const float label_gap = 12.0f * 225.0f / 498.46f;
  EXPECT_LT(clipped->ClipRect.y, 100.0f - label_gap);
  std::size_t above_top_row = 0;
  for (const ImDrawVert& v : list.VtxBuffer) {
    if (v.col != IM_COL32(0xff, 0xff, 0xff, 0xff)) continue;
    EXPECT_GE(v.pos.y, clipped->ClipRect.y);
    above_top_row += v.pos.y < 100.0f;
  }
  EXPECT_GT(above_top_row, 0u) << "the top row's labels";
}

TEST_F(UpscalingOverlay, WhatAViewWithoutSizesOrComparisonDraws) {
  struct Case {
    const char* name;
    UpscalingOverlayView view;
    bool labels, crop_outline, separators;
  };
  UpscalingOverlayView flat = quadrants();
  // The width stays, so the separators and the crop outline are still expected; only the labels
  // go.
  for (Rect& r : flat.rects) r.max_y = r.min_y;  // zero height: no text scale
  UpscalingOverlayView unknown_output = quadrants();
  unknown_output.output.reset();
  UpscalingOverlayView hidden = quadrants();
  hidden.comparison_shown = false;
  const Case cases[] = {
      {"zero-height rectangles", flat, false, true, true},
      {"unknown output size", unknown_output, true, false, true},
      {"comparison not shown", hidden, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImDrawList& list = paint(c.view);
    EXPECT_EQ(count_colour(list, IM_COL32(0xff, 0xff, 0xff, 0xff)) > 0, c.labels);
    EXPECT_EQ(count_colour(list, IM_COL32(0xfd, 0x66, 0x3a, 0x7f)) > 0, c.crop_outline);
    EXPECT_EQ(count_colour(list, IM_COL32(0x07, 0x19, 0x0b, 0xff)) > 0, c.separators);
    // Closes the frame paint left open, since ImGui does not allow a second NewFrame before it.
    ImGui::EndFrame();
  }
  ImGui::NewFrame();  // for TearDown's EndFrame
}

TEST_F(UpscalingOverlay, TheGroupShowsDuringImageQualityRunsOnly) {
  const std::tuple<bool, BenchmarkKind, bool> cases[] = {
      {true, BenchmarkKind::Upscaling, true},
      {true, BenchmarkKind::UpscalingBrenholdImageQuality, true},
      {true, BenchmarkKind::UpscalingBrenholdToggleMode, false},
      {true, BenchmarkKind::RayTracingInline, false},
      {false, BenchmarkKind::Upscaling, false},
  };
  for (const auto& [running, kind, visible] : cases) {
    EXPECT_EQ(upscaling_overlay_visible(running, kind), visible) << static_cast<int>(kind);
  }

  ImGui::NewFrame();
  upscaling_overlay_ui(quadrants(), position_in_red, nullptr);
  // Looked up while the frame is still open, so its draw list holds what this call has just drawn.
  const ImGuiWindow* window = ImGui::FindWindowByName(kUpscalingOverlayLayer);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(count_colour(*window->DrawList, IM_COL32(0x07, 0x19, 0x0b, 0xff)), 8u);
}

TEST_F(UpscalingOverlay, ScreenWindowsAreCentredAtTheirSizeRuleWithATranslatedTitle) {
  struct Case {
    const char* identifier;
    std::string_view title_key;
    bool interface_scaling;
    ImVec2 size;
  };
  const Case cases[] = {
      {kStartScreenWindow, kStartScreenTitle, false, {850, 600}},
      {kClientSettingsWindow, kClientSettingsTitle, true, {1024, 669.6f}},  // 80 % x 93 % of 1280 x 720
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    ImGui::NewFrame();
    bool filled = false;
    screen_window(c.identifier, c.title_key, c.interface_scaling, [&] { filled = true; });
    ImGui::EndFrame();
    // ImGui takes the window's id from the "###" onwards, so the identifier decides which window
    // is found and the title in front can change with the language.
    const std::string name = orsane_i18n::translate(c.title_key) + "###" + c.identifier;
    const ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(filled);
    // The toolkit keeps windows on whole pixels.
    EXPECT_NEAR(window->Size.x, c.size.x, 1.0f);
    EXPECT_NEAR(window->Size.y, c.size.y, 1.0f);
    // The middle of the 1280 x 720 display is (640, 360); a window of 850 x 600 therefore starts
    // at (215, 60).
    EXPECT_NEAR(window->Pos.x + window->Size.x * 0.5f, 640.0f, 1.0f);
    EXPECT_NEAR(window->Pos.y + window->Size.y * 0.5f, 360.0f, 1.0f);
  }
  ImGui::NewFrame();
}

}  // namespace
}  // namespace orsane_frame
