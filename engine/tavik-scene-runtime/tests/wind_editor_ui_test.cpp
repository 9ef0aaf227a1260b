// The wind editor on a headless ImGui screen: it shows the heading and its
// four widgets, and dragging the angle slider to its start points the wind
// along +x, which differs from a toggle blowing along +z and so becomes the
// world's override.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

#include <optional>
#include <string>

#include "tavik_scene_runtime/world_wind_parameters.hpp"

namespace tavik_scene_runtime::wind {
namespace {

class WindEditorPanel : public ::testing::Test {
 protected:
  const ImVec2 kDisplay{500.0F, 300.0F};

  void SetUp() override {
    context_ = ImGui::CreateContext();
    tavik_interface::testing::headless_display(kDisplay);
    tavik_interface::testing::build_font_atlas();
    ImGui::GetIO().MouseDoubleClickTime = 0.0F;
    ImGui::GetIO().MouseDragThreshold = 0.0F;
    // A window shows its items from its second frame on.
    frame();
  }
  void TearDown() override {
    ImGui::DestroyContext(context_);
    kWindSettings.set(WindSettings{});
  }

  std::string frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(kDisplay);
    ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
    const std::string text = tavik_interface::testing::capture_text([&] { draw_editor(parameters); });
    ImGui::End();
    ImGui::EndFrame();
    return text;
  }
  std::optional<ImVec2> locate(const char* label) {
    const ImGuiID id = ImHashStr(label, 0, ImHashStr("Panel"));
    for (float y = 2.0F; y < kDisplay.y; y += 4.0F) {
      for (float x = 10.0F; x < kDisplay.x; x += 20.0F) {
        tavik_interface::testing::mouse(ImVec2(x, y), false);
        frame();
        if (GImGui->HoveredId == id) return ImVec2(x, y);
      }
    }
    return std::nullopt;
  }

  ImGuiContext* context_ = nullptr;
  WorldWindParameters parameters;
};

TEST_F(WindEditorPanel, ShowsTheHeadingAndItsFourWidgets) {
  const std::string text = frame();
  for (const char* label :
       {"Wind", "Wind Direction Angle", "Directional bias", "Wind Strength", "Noise Scroll Speed"}) {
    EXPECT_NE(text.find(label), std::string::npos) << label << " in:\n" << text;
  }
  EXPECT_FALSE(parameters.overridden());
}

TEST_F(WindEditorPanel, DraggingTheAngleToItsStartOverridesAWindAlongZ) {
  kWindSettings.set(WindSettings{{0.0F, 1.0F}, 4.0F, 0.1F, 0.2F});
  const std::optional<ImVec2> slider = locate("Wind Direction Angle");
  ASSERT_TRUE(slider.has_value());
  tavik_interface::testing::mouse(*slider, true);
  frame();
  tavik_interface::testing::mouse(ImVec2(0.0F, slider->y), true);
  frame();
  frame();
  tavik_interface::testing::mouse(ImVec2(0.0F, slider->y), false);
  frame();
  ASSERT_TRUE(parameters.overridden());
  EXPECT_NEAR(parameters.effective().direction[0], 1.0F, 1e-6F);
  EXPECT_NEAR(parameters.effective().direction[1], 0.0F, 1e-6F);
  EXPECT_EQ(parameters.effective().strength, 4.0F);
}

}  // namespace
}  // namespace tavik_scene_runtime::wind
