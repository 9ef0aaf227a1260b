// The "Post Settings" panel on a headless ImGui screen: the remembered
// chromatic-aberration strength across switching off and on, the exposure
// modes it lists, and the vibrance controls that only show while vibrance is on.

#include "tavik_post/post_editor_ui.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

#include <optional>
#include <string>

#include "tavik_post/post_editor.hpp"
#include "tavik_render_pass_exposure/exposure.hpp"

namespace tavik_post::post_editor {
namespace {

// Each test gets a fresh ImGui context, but the toggles live outside the fixture and carry over
// from one test to the next unless they are put back.
class PostEditorPanel : public ::testing::Test {
 protected:
  const ImVec2 kDisplay{600.0F, 1400.0F};

  void SetUp() override {
    // The context has to exist first: the display, the font atlas and `GetIO()` all work on the
    // current one.
    context_ = ImGui::CreateContext();
    tavik_interface::testing::headless_display(kDisplay);
    tavik_interface::testing::build_font_atlas();
    // With a zero time, two clicks on the same spot stay two single clicks. The aberration test
    // clicks its checkbox repeatedly and relies on that.
    ImGui::GetIO().MouseDoubleClickTime = 0.0F;
    ImGui::GetIO().MouseDragThreshold = 0.0F;
  }
  void TearDown() override {
    ImGui::DestroyContext(context_);
    // Puts back the values the tests start from: no aberration, and vibrance on.
    kChromaticAberration.set(std::nullopt);
    kEnableVibrance.set(true);
  }

  // One frame of the panel; answers the text it drew.
  std::string frame(PostEditor& editor) {
    ImGui::NewFrame();
    // The window is pinned to the origin at full display size in every frame, so a point found by
    // `locate` stays valid for later clicks.
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(kDisplay);
    ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
    const std::string text = tavik_interface::testing::capture_text([&] { editor.ui(); });
    ImGui::End();
    ImGui::EndFrame();
    return text;
  }
  void mouse(ImVec2 at, bool down) { tavik_interface::testing::mouse(at, down); }
  // Where the widget labelled `label` is hovered.
  std::optional<ImVec2> locate(PostEditor& editor, const char* label) {
    // ImGui hashes a widget's label with its window's id as the seed. This matches widgets placed
    // directly in "Panel"; one under a pushed id or in a child window would have another id.
    const ImGuiID id = ImHashStr(label, 0, ImHashStr("Panel"));
    // Draws one frame per probe, 350 rows of 20 points, so a label that is absent costs 7000
    // frames. A widget under 4 pixels high or 30 wide can fall between the points.
    for (float y = 2.0F; y < kDisplay.y; y += 4.0F) {
      for (float x = 10.0F; x < kDisplay.x; x += 30.0F) {
        mouse(ImVec2(x, y), false);
        frame(editor);
        if (GImGui->HoveredId == id) return ImVec2(x, y);
      }
    }
    return std::nullopt;
  }
  // Hover, press and release each get their own frame, because ImGui acts on changes between
  // frames and a checkbox flips on the release.
  void click(PostEditor& editor, ImVec2 at) {
    mouse(at, false);
    frame(editor);
    mouse(at, true);
    frame(editor);
    mouse(at, false);
    frame(editor);
  }

  ImGuiContext* context_ = nullptr;
};

TEST_F(PostEditorPanel, SwitchingAberrationBackOnRestoresTheRememberedStrength) {
  kChromaticAberration.set(0.35f);
  // The constructor takes the strength from the toggle when it has one, here 0.35, and falls back
  // to 0.2 when it is empty, as below.
  EXPECT_EQ(PostEditor().remembered_aberration_strength(), 0.35f);
  kChromaticAberration.set(std::nullopt);
  PostEditor editor;
  EXPECT_EQ(editor.remembered_aberration_strength(), 0.2f);
  // ImGui finds the window under the mouse among those already drawn, so the panel is drawn before
  // any probing.
  frame(editor);
  frame(editor);

  const auto checkbox = locate(editor, "Enable chromatic aberration");
  ASSERT_TRUE(checkbox);
  click(editor, *checkbox);
  EXPECT_EQ(kChromaticAberration.get(), std::optional<float>(0.2f));

  // The slider's left end is strength 0: pressing there stores it.
  const auto slider = locate(editor, "chromatic aberration strength");
  ASSERT_TRUE(slider);
  const ImGuiWindow* window = ImGui::FindWindowByName("Panel");
  ASSERT_NE(window, nullptr);
  // Aims 12 pixels in from the window's left edge, on the slider's row.
  click(editor, ImVec2(window->Pos.x + 12.0F, slider->y));
  const float moved = editor.remembered_aberration_strength();
  EXPECT_LT(moved, 0.2f);
  EXPECT_EQ(kChromaticAberration.get(), std::optional<float>(moved));

  // Switching off empties the toggle, but the editor keeps the moved strength. Switching on again
  // must therefore bring back that value and not the initial 0.2.
  click(editor, *checkbox);
  EXPECT_EQ(kChromaticAberration.get(), std::nullopt);
  click(editor, *checkbox);
  EXPECT_EQ(kChromaticAberration.get(), std::optional<float>(moved));
}

TEST_F(PostEditorPanel, ListsTheExposureModesAndHidesVibranceWhileOff) {
  PostEditor editor;
  frame(editor);
  std::string text = frame(editor);
  EXPECT_NE(text.find("Vibrance balance"), std::string::npos);
  EXPECT_NE(text.find("Camera exposure"), std::string::npos);  // the closed box shows the current mode
  EXPECT_NE(text.find("Bokeh shape ammount"), std::string::npos);
  kEnableVibrance.set(false);
  // One frame is enough, since the panel reads the toggle while drawing. The checkbox itself must
  // remain, or vibrance could not be switched back on.
  text = frame(editor);
  EXPECT_EQ(text.find("Vibrance balance"), std::string::npos);
  EXPECT_NE(text.find("Enable Vibrance"), std::string::npos);
}

}  // namespace
}  // namespace tavik_post::post_editor
