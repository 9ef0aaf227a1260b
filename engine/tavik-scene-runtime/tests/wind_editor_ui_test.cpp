// The wind editor on a headless ImGui screen: it shows the heading and its
// four widgets, and dragging the angle slider to its start points the wind
// along +x, which differs from a toggle blowing along +z and so becomes the
// world's override. The "Wind Settings Editor" window's body edits the wind
// the wind pass blows with, locks the wind-region test to the camera it is
// given and unlocks it, and shows the instance of the selected node.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

#include <functional>
#include <optional>
#include <string>

#include "tavik_scene_runtime/procedural_mesh_system.hpp"
#include "tavik_scene_runtime/wind_settings_editor.hpp"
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
    const std::string text = tavik_interface::testing::capture_text(body);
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

  // A press and release at `at`.
  void click(ImVec2 at) {
    tavik_interface::testing::mouse(at, true);
    frame();
    tavik_interface::testing::mouse(at, false);
    frame();
  }
  // Drags the angle slider to its start: the wind along +x.
  void drag_angle_to_start() {
    const std::optional<ImVec2> slider = locate("Wind Direction Angle");
    ASSERT_TRUE(slider.has_value());
    tavik_interface::testing::mouse(*slider, true);
    frame();
    tavik_interface::testing::mouse(ImVec2(0.0F, slider->y), true);
    frame();
    frame();
    tavik_interface::testing::mouse(ImVec2(0.0F, slider->y), false);
    frame();
  }

  ImGuiContext* context_ = nullptr;
  WorldWindParameters parameters;
  std::function<void()> body = [this] { draw_editor(parameters); };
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
  drag_angle_to_start();
  ASSERT_TRUE(parameters.overridden());
  EXPECT_NEAR(parameters.effective().direction[0], 1.0F, 1e-6F);
  EXPECT_NEAR(parameters.effective().direction[1], 0.0F, 1e-6F);
  EXPECT_EQ(parameters.effective().strength, 4.0F);
}

// The window's body over a system without a device: its instances are
// stored and hold their nodes, though none is placed.
class WindSettingsEditorWindow : public WindEditorPanel {
 protected:
  void SetUp() override {
    body = [this] { procedural_mesh::draw_wind_settings_editor(system, camera, selection, hierarchy); };
    WindEditorPanel::SetUp();
  }

  procedural_mesh::ProceduralMeshes system{nullptr};
  std::optional<std::array<float, 16>> camera;
  hierarchy_visualizer::NodeSelection selection;
  hierarchy::Hierarchy hierarchy;
};

TEST_F(WindSettingsEditorWindow, EditsTheWindThePassBlowsWith) {
  kWindSettings.set(WindSettings{{0.0F, 1.0F}, 4.0F, 0.1F, 0.2F});
  drag_angle_to_start();
  EXPECT_TRUE(system.wind_pass().wind().overridden());
  EXPECT_NEAR(system.wind_pass().settings().direction[0], 1.0F, 1e-6F);
  EXPECT_NEAR(system.wind_pass().settings().direction[1], 0.0F, 1e-6F);
}

TEST_F(WindSettingsEditorWindow, TheDebugButtonLocksTheGivenCameraAndUnlocksIt) {
  EXPECT_NE(frame().find("Debug"), std::string::npos);
  const std::optional<ImVec2> lock = locate("Lock camera transform");
  ASSERT_TRUE(lock.has_value()) << frame();
  // Before the first frame gave a camera there is nothing to lock.
  click(*lock);
  EXPECT_FALSE(system.locked_camera().has_value());

  camera = std::array<float, 16>{};
  for (std::size_t i = 0; i < 16; ++i) (*camera)[i] = static_cast<float>(i) + 0.5F;
  click(*lock);
  ASSERT_TRUE(system.locked_camera().has_value());
  EXPECT_EQ(*system.locked_camera(), *camera);
  // The live camera moves on; the lock keeps what it took.
  (*camera)[12] = 1000.0F;
  const std::string locked = frame();
  EXPECT_NE(locked.find("Unlock camera transform"), std::string::npos) << locked;
  EXPECT_EQ((*system.locked_camera())[12], 12.5F);

  const std::optional<ImVec2> unlock = locate("Unlock camera transform");
  ASSERT_TRUE(unlock.has_value());
  click(*unlock);
  EXPECT_FALSE(system.locked_camera().has_value());
  EXPECT_NE(frame().find("Lock camera transform"), std::string::npos);
}

// The node keys are versioned: a selection of another version of the same
// slot names another node, a pick (by slot alone) names whichever lives there.
TEST_F(WindSettingsEditorWindow, TheSelectedNodeShowsTheFirstInstanceHoldingIt) {
  const hierarchy::SharedMesh first = *system.add_instance({0, 0, std::nullopt});
  const hierarchy::SharedMesh second = *system.add_instance({0, 0, std::nullopt});
  system.add_node(first, {4, 3});
  system.add_node(second, {7, 1});
  system.add_node(second, {4, 5});
  struct Case {
    hierarchy_visualizer::NodeSelection selection;
    std::optional<std::string> buffer_index;
  };
  const Case cases[] = {
      {hierarchy_visualizer::node_selection::None{}, std::nullopt},
      {hierarchy_visualizer::node_selection::Node{{7, 1}}, "Buffer index: 1"},
      {hierarchy_visualizer::node_selection::Node{{4, 5}}, "Buffer index: 1"},
      {hierarchy_visualizer::node_selection::Node{{4, 3}}, "Buffer index: 0"},
      {hierarchy_visualizer::node_selection::Node{{4, 9}}, std::nullopt},
      {hierarchy_visualizer::node_selection::Picked{0, 4}, "Buffer index: 0"},
      {hierarchy_visualizer::node_selection::Picked{0, 8}, std::nullopt},
  };
  for (const Case& row : cases) {
    selection = row.selection;
    const std::string text = frame();
    SCOPED_TRACE(text);
    if (!row.buffer_index) {
      EXPECT_EQ(text.find("Buffer index: "), std::string::npos);
      continue;
    }
    EXPECT_NE(text.find(*row.buffer_index), std::string::npos);
    // Not measured yet, no copy made, no mesh streamed in, no node in the hierarchy.
    for (const char* label : {"Distance inf", "Current mesh: None", "Procedural mesh: None", "Base mesh: None"}) {
      EXPECT_NE(text.find(label), std::string::npos) << label;
    }
  }
}

}  // namespace
}  // namespace tavik_scene_runtime::wind
