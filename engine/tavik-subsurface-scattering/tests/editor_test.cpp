// The "Subsurface Scattering" editor on a headless screen: the custom profile
// at start, the presets the checkbox and the combo box write, the flags the
// sliders raise, the clipboard text, the visualizer's state and its picture.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

#include <cmath>
#include <optional>

#include "tavik_interface/global_memory.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"
#include "tavik_subsurface_scattering/subsurface_scattering.hpp"

namespace tavik_subsurface_scattering {
namespace {

using tavik_interface::testing::HeadlessUi;

constexpr const char* kWindow = "test window";

// Runs `draw_editor` on settings that persist between frames. No `update` runs here, so a raised
// flag stays up until a test lowers it by hand.
class SssEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::GetIO().MouseDragThreshold = 0.0F;
    frame();
  }
  // Draws one frame and returns the window's text, in which the tests look for labels.
  std::string frame() {
    return ui.window([&] { draw_editor(settings); });
  }
  // Presses `label` once (its two frames), as keyboard activation does.
  void press(const char* label, const char* window = kWindow) {
    const ImGuiID id = HeadlessUi::item_id(window, label);
    // A failed assertion leaves this helper only; the calling test goes on, so later failures may
    // stem from a label that was not found.
    ASSERT_NE(id, 0u) << label;
    HeadlessUi::activate(id);
    frame();
    frame();
  }
  // Finds an item by probing a grid, since only its id is known. Each probe draws a frame because
  // ImGui works out the hovered item while drawing, which makes up to 180 · 35 = 6300 frames for a
  // label that is never hit.
  std::optional<ImVec2> locate(const char* label) {
    const ImGuiID id = HeadlessUi::item_id(kWindow, label);
    for (float y = 2.0F; y < 720.0F; y += 4.0F) {
      for (float x = 10.0F; x < 700.0F; x += 20.0F) {
        ui.mouse(ImVec2(x, y), false);
        frame();
        if (GImGui->HoveredId == id) return ImVec2(x, y);
      }
    }
    return std::nullopt;
  }
  // Presses the slider, then moves the held mouse from far left to the right until `done` holds.
  void drag_until(const char* label, const std::function<bool()>& done) {
    const std::optional<ImVec2> at = locate(label);
    ASSERT_TRUE(at.has_value()) << label;
    ui.mouse(*at, true);
    frame();
    for (float x = at->x - 400.0F; x < 1300.0F && !done(); x += 1.0F) {
      ui.mouse(ImVec2(x, at->y), true);
      frame();
    }
    // The mouse is released back at the starting point. A slider takes no new value in the frame
    // that releases it, so the value reached by the drag stays.
    ui.mouse(*at, false);
    frame();
  }

  HeadlessUi ui;
  SubsurfaceSettings settings;
};

bool same(const BlurKernelSettings& a, const BlurKernelSettings& b) {
  return a.wide_radius == b.wide_radius && a.narrow_radius == b.narrow_radius && a.narrow_strength == b.narrow_strength;
}

TEST_F(SssEditorTest, StartsOnTheCustomProfileWithTheProfileTypesHidden) {
  const std::string text = frame();
  EXPECT_NE(text.find("Custom Profile"), std::string::npos);
  // The combo box is left out while the custom profile is selected, so its label must be missing
  // from the text.
  EXPECT_EQ(text.find("Diffusion Profile Type"), std::string::npos);
  EXPECT_EQ(settings.profile_selection, kCustomSelection);
  EXPECT_FALSE(settings.kernel_dirty);
}

TEST_F(SssEditorTest, ThePresetsReplaceTheKernelAndMarkItDirty) {
  // The box starts checked, so the first press unchecks it and selects human skin.
  press("Custom Profile");
  EXPECT_EQ(settings.profile_selection, 0u);
  EXPECT_TRUE(same(settings.kernel_settings, kHumanSkin));
  EXPECT_TRUE(settings.kernel_dirty);
  EXPECT_NE(frame().find("Diffusion Profile Type"), std::string::npos);

  // Lowered so that the next expectation can only be met by the combo box.
  settings.kernel_dirty = false;
  press("Diffusion Profile Type");
  // ImGui names a combo box's popup by its nesting depth, and this is the outermost one. The
  // entries belong to that window, so the second press looks there instead of in the test window.
  const ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
  ASSERT_NE(popup, nullptr);
  press("Blue Alien Skin", "##Combo_00");
  EXPECT_EQ(settings.profile_selection, 1u);
  EXPECT_TRUE(same(settings.kernel_settings, kBlueAlienSkin));
  EXPECT_TRUE(settings.kernel_dirty);

  settings.kernel_dirty = false;
  // Checking the box again loads the custom preset over the alien values rather than keeping them
  // as a starting point.
  press("Custom Profile");
  EXPECT_EQ(settings.profile_selection, kCustomSelection);
  EXPECT_TRUE(same(settings.kernel_settings, kCustomProfile));
  EXPECT_TRUE(settings.kernel_dirty);
}

// NaN never equals itself, so the untouched working copy already differs from the settings it was
// taken from.
TEST_F(SssEditorTest, AKernelWithANanIsDirtyEveryFrame) {
  settings.kernel_settings.narrow_radius = std::nanf("");
  frame();
  EXPECT_TRUE(settings.kernel_dirty);
}

TEST_F(SssEditorTest, TheSampleCountMarksBothKernelsAndTheRadiusNeither) {
  // The radius reaches the shader as a pass constant and is no part of a kernel, so moving it must
  // leave both flags down.
  drag_until("Blur Global Radius", [&] { return settings.blur_global_radius > 0.4F; });
  EXPECT_GT(settings.blur_global_radius, 0.4F);
  EXPECT_FALSE(settings.samples_changed);
  EXPECT_FALSE(settings.kernel_dirty);

  // The drag passes through the minimum of 13 before it climbs to 18. `kernel_dirty` follows in
  // the same frame because `draw_editor` derives it from `samples_changed`.
  drag_until("Num samples", [&] { return settings.num_samples == 18u; });
  EXPECT_EQ(settings.num_samples, 18u);
  EXPECT_TRUE(settings.samples_changed);
  EXPECT_TRUE(settings.kernel_dirty);
}

TEST_F(SssEditorTest, CopiesTheKernelAsThreeLinesInShortestForm) {
  // Covers whole numbers, which print without a decimal point, and fractions such as 0.183F, which
  // must not grow into the float's full expansion.
  const struct {
    BlurKernelSettings kernel;
    const char* text;
  } cases[] = {
      {kCustomProfile, "wide_radius: [1, 1, 1]\nnarrow_radius: 0.005\nnarrow_strength: [0, 0, 0]"},
      {kHumanSkin, "wide_radius: [1, 0.5, 0.05]\nnarrow_radius: 0.183\nnarrow_strength: [0.2, 0.4, 0]"},
  };
  for (const auto& c : cases) {
    settings.kernel_settings = c.kernel;
    // The copy helper is given its own frame body, so the window is placed and filled here instead
    // of through `frame`.
    const auto copied = ui.press_and_copy(kWindow, "Copy to clipboard", [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1280, 720));
      ImGui::Begin(kWindow);
      draw_editor(settings);
      ImGui::End();
    });
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(*copied, c.text);
  }
}

TEST_F(SssEditorTest, TheVisualizerButtonOpensItsWindowUntilTheUserClosesIt) {
  bool open = true;
  const auto windows = [&] { ui.frame([&] { editor_window(ui.context(), settings, &open); }); };
  windows();
  EXPECT_EQ(ImGui::FindWindowByName(std::string(kVisualizerWindowTitle).c_str()), nullptr);
  // Looked up in the editor's real window, as `editor_window` does not draw into the fixture's
  // test window.
  HeadlessUi::activate(HeadlessUi::item_id(std::string(kEditorWindowTitle).c_str(), "Diffusion Profile Visualizer"));
  windows();
  windows();
  EXPECT_EQ(settings.visualizer, VisualizerState::Open);
  const ImGuiWindow* visualizer = ImGui::FindWindowByName(std::string(kVisualizerWindowTitle).c_str());
  ASSERT_NE(visualizer, nullptr);
  // ImGui keeps a window's record after it was last drawn, so finding it by name is not enough;
  // `Active` says that it was submitted in this frame.
  EXPECT_TRUE(visualizer->Active);
}

// The picture is registered with the interface for its frame and drawn at one
// texel per pixel, whatever the pixels per point; no picture, nothing drawn.
TEST_F(SssEditorTest, TheVisualizerShowsItsPictureAtOneTexelPerPixel) {
  tavik_render_graph::testing::TestDevice device;
  tavik_render_backend_api::TextureCreateDesc desc;
  desc.format = tavik_render_backend_api::TextureFormat::B8g8r8a8Unorm;
  desc.width = kVisualizerSize;
  desc.height = kVisualizerSize;
  desc.usage = tavik_render_backend_api::TextureUsage::STORAGE | tavik_render_backend_api::TextureUsage::SAMPLED;
  const std::shared_ptr<tavik_render_backend_api::Texture> picture =
      device.create_texture_with_data("picture", desc, std::vector<std::byte>(desc.size_in_bytes()));
  // Set directly, because this test is about the picture and not the button.
  settings.visualizer = VisualizerState::Open;
  bool open = true;
  ImGuiContext& imgui = *ui.context().context();
  // The same 512 texels must measure 512 points at scale 1 and 256 at scale 2.
  for (const float scale : {1.0F, 2.0F}) {
    SCOPED_TRACE(scale);
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(scale, scale);
    // The window sizes itself to the last frame's contents.
    for (int i = 0; i < 2; ++i) ui.frame([&] { editor_window(ui.context(), settings, &open, picture); });
    const tavik_interface::TextureMap textures = tavik_interface::take_textures(imgui);
    // Two frames have registered the picture by now, yet the map must hold a single entry for it.
    EXPECT_EQ(std::ranges::count_if(textures, [&](const auto& entry) { return entry.second.texture == picture; }), 1);
    const ImGuiWindow* visualizer = ImGui::FindWindowByName(std::string(kVisualizerWindowTitle).c_str());
    ASSERT_NE(visualizer, nullptr);
    EXPECT_FLOAT_EQ(visualizer->ContentSize.x, static_cast<float>(kVisualizerSize) / scale);
    // ImGui's content height drops the last row's pixel.
    EXPECT_NEAR(visualizer->ContentSize.y, static_cast<float>(kVisualizerSize) / scale, 1.0F);
  }
  // The state is still open, so the window is drawn again, now with the default null picture. Two
  // frames are needed here too, before the measured size drops to that of an empty window.
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(1.0F, 1.0F);
  for (int i = 0; i < 2; ++i) ui.frame([&] { editor_window(ui.context(), settings, &open); });
  EXPECT_TRUE(tavik_interface::take_textures(imgui).empty());
  EXPECT_EQ(ImGui::FindWindowByName(std::string(kVisualizerWindowTitle).c_str())->ContentSize.x, 0.0F);
}

}  // namespace
}  // namespace tavik_subsurface_scattering
