// The interface layout on a headless ImGui context: menu bar or none, one
// view filling the central panel, four quadrants meeting at the exact centre,
// and clicks reaching only the main quadrant.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "orsane_app/interface.hpp"

namespace orsane_app {
namespace {

// Each test gets a context of its own, but kInterfaceMode is shared by the whole process and has
// to be put back afterwards.
class InterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Odd sizes on purpose for the quadrant test: half of 801 by 601 is 400.5 by 300.5, so a
    // layout that rounds to whole pixels fails.
    io.DisplaySize = ImVec2(801, 601);
    io.DeltaTime = 1.0F / 60.0F;
    // Without a file name ImGui neither loads nor saves window settings, so no layout carries over
    // between runs.
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Called for its side effect: it builds the font atlas, which no renderer backend does here.
    // The pixels are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  void TearDown() override {
    ImGui::DestroyContext(context_);
    kInterfaceMode.set(InterfaceMode::Show);
  }

  // One frame with the pointer at `mouse`, the left button held when `down`.
  InterfaceLayout frame(bool split, ImVec2 mouse = ImVec2(-1, -1), bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    // The layout has to be made between NewFrame and Render. The default pointer position (-1, -1)
    // lies outside the display, so nothing is hovered.
    InterfaceLayout layout = Interface::update([] { ImGui::MenuItem("Benchmarks"); }, split ? views_ : single_, split);
    ImGui::Render();
    return layout;
  }

  ImGuiContext* context_ = nullptr;
  // The texture ids are made-up numbers; the draw data is never handed to a renderer, so nothing
  // looks them up.
  std::vector<ViewImage> single_{{reinterpret_cast<ImTextureID>(1), 2000, 2000}};
  std::vector<ViewImage> views_{{reinterpret_cast<ImTextureID>(1), 100, 100},
                                {reinterpret_cast<ImTextureID>(2), 100, 100},
                                {reinterpret_cast<ImTextureID>(3), 100, 100},
                                {reinterpret_cast<ImTextureID>(4), 100, 100}};
};

TEST_F(InterfaceTest, TheMenuBarComesAndGoesWithTheToggleAndTheViewFillsTheRest) {
  const InterfaceLayout shown = frame(false);
  ImGuiWindow* menu = ImGui::FindWindowByName("##MainMenuBar");
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->Active);
  ASSERT_EQ(shown.scene_rects.size(), 1u);
  const float menu_height = menu->Size.y;
  EXPECT_GT(menu_height, 0.0F);
  EXPECT_EQ(shown.scene_rects[0].min.y, menu_height);
  EXPECT_EQ(shown.scene_rects[0].max.y, 601.0F);
  EXPECT_EQ(shown.scene_rects[0].max.x, 801.0F);

  kInterfaceMode.set(InterfaceMode::Hide);
  const InterfaceLayout hidden = frame(false);
  // ImGui keeps a window it has once seen, so the lookup still succeeds after hiding and the
  // Active flag is what tells.
  EXPECT_FALSE(ImGui::FindWindowByName("##MainMenuBar")->Active);
  EXPECT_EQ(hidden.scene_rects[0].min.y, 0.0F);
  EXPECT_EQ(hidden.scene_rects[0].max.y, 601.0F);
  EXPECT_EQ(hidden.scene_rects[0].max.x, 801.0F);
}

TEST_F(InterfaceTest, FourQuadrantsMeetAtTheExactCentre) {
  kInterfaceMode.set(InterfaceMode::Hide);
  const InterfaceLayout layout = frame(true);
  ASSERT_EQ(layout.scene_rects.size(), 4u);
  // Halves are exact in a float, so the edges can be compared without a tolerance. The order is
  // top left, top right, bottom left, bottom right.
  const ImVec2 centre(400.5F, 300.5F);
  const struct {
    ImVec2 min, max;
  } expected[] = {{{0, 0}, centre}, {{400.5F, 0}, {801, 300.5F}}, {{0, 300.5F}, {400.5F, 601}}, {centre, {801, 601}}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(layout.scene_rects[i].min.x, expected[i].min.x) << i;
    EXPECT_EQ(layout.scene_rects[i].min.y, expected[i].min.y) << i;
    EXPECT_EQ(layout.scene_rects[i].max.x, expected[i].max.x) << i;
    EXPECT_EQ(layout.scene_rects[i].max.y, expected[i].max.y) << i;
  }
}

TEST_F(InterfaceTest, OnlyTheMainQuadrantTakesClicks) {
  const struct {
    ImVec2 at;
    bool clicked;
    bool hovered;
  } cases[] = {
      {{100, 100}, true, true}, {{700, 100}, false, true}, {{100, 500}, false, true}, {{700, 500}, false, true}};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& c = cases[i];
    // A frame without the window parts the cases, so that no item held or hovered in the last one
    // carries over.
    ImGui::NewFrame();
    ImGui::Render();
    ImGuiIO& io = ImGui::GetIO();
    std::array<ViewInteraction, 4> results{};
    // Up, down, up makes one full click. The results are read after the third pass, with the
    // button released.
    for (const bool down : {false, true, false}) {
      io.MousePos = c.at;
      io.MouseDown[0] = down;
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(801, 601));
      // Pushed before Begin, which reads the padding: with none, the quadrants start at (0, 0) and
      // the case positions fall where expected.
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      ImGui::Begin("views", nullptr, ImGuiWindowFlags_NoDecoration);
      quad_output_view({views_[0], views_[1], views_[2], views_[3]}, results);
      ImGui::End();
      ImGui::PopStyleVar();
      ImGui::Render();
    }
    for (std::size_t q = 0; q < 4; ++q) {
      // The pointer at (700, 100) is right of 400.5 and above 300.5, so quadrant 1 must be hovered
      // but not clicked, and the other three neither.
      EXPECT_EQ(results[q].clicked, q == i && c.clicked) << "pointer in " << i << ", quadrant " << q;
      EXPECT_EQ(results[q].hovered, q == i && c.hovered) << "pointer in " << i << ", quadrant " << q;
    }
  }
}

}  // namespace
}  // namespace orsane_app
