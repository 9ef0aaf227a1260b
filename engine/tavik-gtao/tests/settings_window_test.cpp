// The "Gtao" window on a headless screen: its "Ao Radius" slider writes the
// radius toggle, clamped to 0.01 at its start and 10 at its end.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

#include <optional>

#include "tavik_gtao/gtao.hpp"
#include "tavik_interface/extended_context.hpp"

namespace tavik_gtao {
namespace {

// Each test drives the window purely through ImGui's global input state: a pointer position set by
// `mouse` has no effect until the next `frame` runs the window against it.
class GtaoSettingsWindow : public ::testing::Test {
 protected:
  const ImVec2 kDisplay{400.0F, 200.0F};

  void SetUp() override {
    tavik_interface::testing::headless_display(kDisplay);
    tavik_interface::testing::build_font_atlas();
    ImGui::GetIO().MouseDoubleClickTime = 0.0F;
    ImGui::GetIO().MouseDragThreshold = 0.0F;
    // ImGui knows a window only once a frame has submitted it, so this first frame lets the test
    // find it by name.
    frame();
  }
  // The toggle outlives the fixture, so without this the 10 left by the last drag would carry over
  // to later tests in the process.
  void TearDown() override { kRadius.set(0.7F); }

  void frame() {
    ImGui::NewFrame();
    settings_window(context, &open);
    (void)context.end_frame();
  }
  std::optional<ImVec2> locate(const char* label) {
    // ImGui hashes an item's label seeded with its window's id; a slider moved into a child window
    // or a pushed ID scope would no longer match.
    const ImGuiID id = ImHashStr(label, 0, ImHashStr(std::string(kSettingsWindowTitle).c_str()));
    for (float y = 2.0F; y < kDisplay.y; y += 4.0F) {
      for (float x = 10.0F; x < kDisplay.x; x += 20.0F) {
        tavik_interface::testing::mouse(ImVec2(x, y), false);
        frame();
        if (GImGui->HoveredId == id) return ImVec2(x, y);
      }
    }
    return std::nullopt;
  }
  // Presses the slider and drags it to `x`.
  void drag(ImVec2 from, float x) {
    // The press needs a frame of its own so that the slider becomes active; it then follows the
    // pointer even beyond its edges.
    tavik_interface::testing::mouse(from, true);
    frame();
    tavik_interface::testing::mouse(ImVec2(x, from.y), true);
    frame();
    frame();
    tavik_interface::testing::mouse(ImVec2(x, from.y), false);
    frame();
  }

  tavik_interface::ExtendedContext context = tavik_interface::ExtendedContext::create();
  bool open = true;
};

TEST_F(GtaoSettingsWindow, TheRadiusSliderRunsFromAHundredthToTen) {
  ASSERT_NE(ImGui::FindWindowByName("Gtao"), nullptr);
  const std::optional<ImVec2> slider = locate("Ao Radius");
  ASSERT_TRUE(slider.has_value());
  drag(*slider, 0.0F);
  EXPECT_FLOAT_EQ(kRadius.get(), 0.01F);
  drag(*slider, kDisplay.x);
  EXPECT_FLOAT_EQ(kRadius.get(), 10.0F);
}

}  // namespace
}  // namespace tavik_gtao
