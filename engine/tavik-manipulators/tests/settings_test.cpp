// The settings panel in a headless ImGui context with the engine's fonts:
// absent in mode None, anchored inside the viewport, and leaving the snap
// value as it is until its field is edited.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "tavik_interface/styling.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_manipulators/settings.hpp"

namespace tavik_manipulators {
namespace {

class SettingsPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    tavik_interface::testing::headless_display();
    tavik_interface::load_fonts(ImGui::GetIO());
    tavik_interface::testing::build_font_atlas();
  }
  void TearDown() override {
    tavik_interface::forget_fonts(ImGui::GetIO().Fonts);
    ImGui::DestroyContext();
  }

  // The panel window after `frames` frames, or null when it was not drawn in the last one.
  ImGuiWindow* run(int frames) {
    for (int i = 0; i < frames; ++i) {
      ImGui::NewFrame();
      settings_panel(manipulator, ImVec2(1, 0), kViewportMin, kViewportMax);
      ImGui::Render();
    }
    ImGuiWindow* window = ImGui::FindWindowByName("manipulator-picker");
    return window != nullptr && window->Active ? window : nullptr;
  }

  const ImVec2 kViewportMin{100, 50};
  const ImVec2 kViewportMax{900, 650};
  Manipulator manipulator;
};

TEST_F(SettingsPanelTest, AbsentInModeNone) {
  manipulator.mode = ManipulatorMode::None;
  EXPECT_EQ(run(2), nullptr);
}

TEST_F(SettingsPanelTest, AnchoredAtTheRightTopInsideTheViewport) {
  const ImGuiWindow* window = run(3);
  ASSERT_NE(window, nullptr);
  const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  const float inset = std::min(spacing.x, spacing.y);
  EXPECT_FLOAT_EQ(window->Pos.x + window->Size.x, kViewportMax.x - inset);
  EXPECT_FLOAT_EQ(window->Pos.y, kViewportMin.y + inset);
  EXPECT_GT(window->Size.x, 0.0f);
  EXPECT_GE(window->Pos.x, kViewportMin.x + inset);
  EXPECT_EQ(window->Flags & ImGuiWindowFlags_NoTitleBar, ImGuiWindowFlags_NoTitleBar);
}

TEST_F(SettingsPanelTest, ShownSnapValueDoesNotRewriteTheStoredOne) {
  manipulator.snap_value = 2.5f;
  ASSERT_NE(run(2), nullptr);
  EXPECT_EQ(manipulator.snap_value, 2.5f);
  manipulator.mode = ManipulatorMode::Rotate;
  manipulator.snap_value = 500.0f;
  ASSERT_NE(run(2), nullptr);
  EXPECT_EQ(manipulator.snap_value, 500.0f);
  EXPECT_EQ(snap_value_shown(manipulator.snap_value, manipulator.mode), 360u);
}

}  // namespace
}  // namespace tavik_manipulators
