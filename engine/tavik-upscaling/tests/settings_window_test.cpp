// The "Upscaler" window on a headless screen: picking an entry of the list
// posts that upscaler's default request (and nothing else), an unsupported
// entry cannot be picked, and switching FSR 1's sharpening on starts the
// attenuation at 1.0 whatever it was.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

#include <optional>

#include "item_probe.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_upscaling/upscaler.hpp"

namespace tavik_upscaling {
namespace {

class UpscalerSettingsWindow : public ::testing::Test {
 protected:
  const ImVec2 kDisplay{400.0F, 300.0F};

  void SetUp() override {
    tavik_interface::testing::headless_display(kDisplay);
    tavik_interface::testing::build_font_atlas();
    ImGui::GetIO().MouseDoubleClickTime = 0.0F;
    ImGui::GetIO().MouseDragThreshold = 0.0F;
    frame();
  }

  void frame() {
    ImGui::NewFrame();
    upscaler.settings_window(context, &open);
    (void)context.end_frame();
  }
  // Where the mouse hovers the item `label` of the window `window`.
  std::optional<ImVec2> locate(const char* label, const char* window) {
    return tavik_upscaling::testing::locate_item([this] { frame(); }, kDisplay, label, window);
  }
  void click(ImVec2 at) {
    tavik_upscaling::testing::click_at([this] { frame(); }, at);
  }
  // Opens the "Upscaler type" list; true when it opened.
  bool open_list() {
    const std::optional<ImVec2> combo = locate("Upscaler type", "Upscaler");
    if (!combo) return false;
    click(*combo);
    return true;
  }

  tavik_interface::ExtendedContext context = tavik_interface::ExtendedContext::create();
  Upscaler upscaler = *Upscaler::create({kRequestFsr1, 1, 0, 1});
  bool open = true;
};

// The list's popup, the first popup the window opens.
constexpr const char* kListPopup = "##Combo_00";

TEST_F(UpscalerSettingsWindow, PickingAnEntryPostsItsDefaultRequestButUnsupportedEntriesCannotBePicked) {
  ASSERT_TRUE(open_list());
  const std::optional<ImVec2> first = locate("FSR 1", kListPopup);
  const std::optional<ImVec2> last = locate("Fallback", kListPopup);
  ASSERT_TRUE(first && last);
  // The entries are evenly spaced; "DLSS" is the sixth of eight.
  const float spacing = (last->y - first->y) / 7.0F;
  click(ImVec2(last->x, first->y + 5.0F * spacing));
  EXPECT_FALSE(upscaler.pending_request().has_value());

  if (ImGui::FindWindowByName(kListPopup) == nullptr || !ImGui::FindWindowByName(kListPopup)->Active) {
    ASSERT_TRUE(open_list());
  }
  const std::optional<ImVec2> fallback = locate("Fallback", kListPopup);
  ASSERT_TRUE(fallback);
  click(*fallback);
  EXPECT_EQ(upscaler.pending_request(), default_request(UpscalerIndex::Fallback));
  // Nothing changes until the next prepare.
  EXPECT_EQ(upscaler.upscaler_type(), 0);
}

TEST_F(UpscalerSettingsWindow, SwitchingSharpeningOnStartsTheAttenuationAtOneStop) {
  auto& fsr = std::get<fsr1::Fsr1Upscaler>(upscaler.active());
  fsr.sharpening = 0.25F;
  frame();
  const std::optional<ImVec2> checkbox = locate("Enable sharpening pass", "Upscaler");
  ASSERT_TRUE(checkbox);
  click(*checkbox);
  EXPECT_FALSE(fsr.sharpening.has_value());
  click(*checkbox);
  EXPECT_EQ(fsr.sharpening, 1.0F);
  EXPECT_FALSE(upscaler.pending_request().has_value());
}

}  // namespace
}  // namespace tavik_upscaling
