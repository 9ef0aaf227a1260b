// The upscaling overlay in the program's walk: shown over the image-quality
// kinds' runs, painting the comparison view the frame hands the screens, its
// legend through magma.
#include "orsane_ui/upscaling_overlay_group.hpp"

#include <gtest/gtest.h>

#include "orsane_frame/upscaling_overlay.hpp"
#include "orsane_ui/program_screens.hpp"
#include "screen_input.hpp"

namespace orsane_ui {
namespace {

using orsane_app::ScreenKind;

orsane_frame::UpscalingOverlayView comparison_view() {
  orsane_frame::UpscalingOverlayView view;
  view.comparison_shown = true;
  view.rects = {orsane_frame::Rect{100, 100, 500, 325}, orsane_frame::Rect{500, 100, 900, 325},
                orsane_frame::Rect{500, 325, 900, 550}, orsane_frame::Rect{100, 325, 500, 550}};
  view.output = orsane_frame::Size{2560, 1440};
  view.upscaler_type = 1;
  return view;
}

// Whether the last frame's draw data holds a vertex of `colour`.
bool drew_colour(ImU32 colour) {
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& vertex : data->CmdLists[l]->VtxBuffer) {
      if (vertex.col == colour) return true;
    }
  }
  return false;
}

TEST(UpscalingOverlayGroup, TheImageQualityRunsShowTheFramesComparisonView) {
  const struct {
    const char* name;
    ScreenKind screen;
    std::uint8_t kind;
    bool visible;
  } cases[] = {
      {"the upscaling kind", ScreenKind::RunBenchmark, 6, true},
      {"the demo's image-quality kind", ScreenKind::RunBenchmark, 10, true},
      {"the demo's back-to-back kind", ScreenKind::RunBenchmark, 8, false},
      {"a raster kind", ScreenKind::RunBenchmark, 0, false},
      {"the start screen", ScreenKind::StartScreen, 6, false},
  };
  for (const auto& c : cases) {
    testing::ScreenHarness harness;
    harness.flow().app_state.set(orsane_app::UiScreen::of(c.screen));
    harness.app.run.emplace();
    harness.app.run->kind = c.kind;
    EXPECT_EQ(UpscalingOverlayGroup().is_visible(harness.app), c.visible) << c.name;
  }

  // Through the program's walk: nothing without a view, the legend's magma with one.
  testing::ScreenHarness harness;
  const auto screens = program_screens(false);
  harness.flow().app_state.set(orsane_app::UiScreen::of(ScreenKind::RunBenchmark));
  harness.app.run.emplace();
  harness.app.run->kind = 10;
  // Magma's brightest entry, at the legend's top.
  const ImU32 magma_top = IM_COL32(251, 252, 191, 255);
  (void)harness.frame(*screens);
  const ImGuiWindow* layer = ImGui::FindWindowByName(orsane_frame::kUpscalingOverlayLayer);
  EXPECT_TRUE(layer == nullptr || !layer->Active);
  EXPECT_FALSE(drew_colour(magma_top));
  const orsane_frame::UpscalingOverlayView view = comparison_view();
  harness.app.upscaling_overlay = &view;
  (void)harness.frame(*screens);
  layer = ImGui::FindWindowByName(orsane_frame::kUpscalingOverlayLayer);
  ASSERT_NE(layer, nullptr);
  EXPECT_TRUE(layer->Active);
  EXPECT_TRUE(drew_colour(magma_top));
}

}  // namespace
}  // namespace orsane_ui
