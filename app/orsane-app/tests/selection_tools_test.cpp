// The scene view's selection tools without a GPU: where the pointer lies
// across the rendered image, the keys that switch the manipulator, and the
// click that picks unless the manipulator takes it (on a headless ImGui
// context, over a hierarchy of one node).
#include <gtest/gtest.h>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>

#include <string>

#include "selection_tools.hpp"
#include "tavik_input/key_translation.hpp"
#include "tavik_interface/extended_context.hpp"

namespace orsane_app {
namespace {

namespace manipulators = tavik_manipulators;

TEST(PointerToRenderPositionTest, MapsThePointerAcrossTheImageWhereverItIsDrawn) {
  // The view below a 20-pixel menu bar of an 800 × 600 display, and a view
  // squeezed to half its height: the image is stretched to its rectangle.
  const ScreenRect below_menu{ImVec2(0, 20), ImVec2(800, 600)};
  const ScreenRect squeezed{ImVec2(100, 50), ImVec2(420, 140)};
  const struct {
    const char* label;
    ViewPointer pointer;
    std::optional<glm::vec2> expected;
  } cases[] = {
      {"top left of the image", {glm::vec2(0, 20), below_menu, true, false}, glm::vec2(0, 0)},
      {"centre", {glm::vec2(400, 310), below_menu, true, false}, glm::vec2(0.5F, 0.5F)},
      {"bottom right", {glm::vec2(800, 600), below_menu, true, false}, glm::vec2(1, 1)},
      {"offset and squeezed", {glm::vec2(180, 72.5F), squeezed, true, false}, glm::vec2(0.25F, 0.25F)},
      {"no pointer", {std::nullopt, below_menu, true, false}, std::nullopt},
      {"under a window", {glm::vec2(400, 310), below_menu, false, false}, std::nullopt},
      {"a drag that left the image", {glm::vec2(900, 0), below_menu, false, true}, glm::vec2(1.125F, -20.0F / 580.0F)},
      {"an empty view", {glm::vec2(10, 10), ScreenRect{ImVec2(10, 10), ImVec2(10, 30)}, true, false}, std::nullopt},
  };
  for (const auto& row : cases) {
    const std::optional<glm::vec2> mapped = pointer_to_render_position(row.pointer);
    ASSERT_EQ(mapped.has_value(), row.expected.has_value()) << row.label;
    if (!mapped) continue;
    EXPECT_NEAR(mapped->x, row.expected->x, 1e-6F) << row.label;
    EXPECT_NEAR(mapped->y, row.expected->y, 1e-6F) << row.label;
  }
}

tavik_input::InputState holding(std::initializer_list<std::string_view> keys) {
  tavik_input::InputState state;
  for (std::string_view key : keys) state.keys[tavik_input::key_index(tavik_input::translate_key_code(key))] = true;
  return state;
}

TEST(SwitchManipulatorTest, NewlyPressedKeysSwitchModeAndSpace) {
  using Mode = manipulators::ManipulatorMode;
  using Space = manipulators::ManipulatorSpace;
  const struct {
    const char* key;
    bool held_before;
    Mode mode;
    Space space;
  } cases[] = {
      {"KeyR", false, Mode::Rotate, Space::World},
      {"KeyY", false, Mode::Scale, Space::World},
      {"KeyU", false, Mode::None, Space::World},
      {"KeyT", false, Mode::Translate, Space::World},
      {"KeyL", false, Mode::Translate, Space::Local},
      // A key held since the frame before switches nothing.
      {"KeyR", true, Mode::Translate, Space::World},
      {"KeyL", true, Mode::Translate, Space::World},
  };
  for (const auto& row : cases) {
    manipulators::Manipulator manipulator;
    manipulator.mode = Mode::Translate;
    const tavik_input::InputState now = holding({row.key});
    switch_manipulator(manipulator, now, row.held_before ? now : tavik_input::InputState{});
    EXPECT_EQ(manipulator.mode, row.mode) << row.key << (row.held_before ? " held" : "");
    EXPECT_EQ(manipulator.space, row.space) << row.key << (row.held_before ? " held" : "");
  }
  manipulators::Manipulator manipulator;
  const tavik_input::InputState pressed = holding({"KeyL"});
  switch_manipulator(manipulator, pressed, {});
  switch_manipulator(manipulator, {}, pressed);
  switch_manipulator(manipulator, pressed, {});
  EXPECT_EQ(manipulator.space, Space::World) << "a second press goes back";
}

// One node at the origin seen from (0, 0, 5) over an 800 × 600 view.
class SelectionClickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The interface's own context: the settings panel uses its fonts.
    ImGui::SetCurrentContext(context_.context());
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0F / 60.0F;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    node_ = hierarchy_.add_node({.parent = hierarchy_.root()});
    const glm::mat4 view = glm::lookAt(glm::vec3(0, 0, 5), glm::vec3(0), glm::vec3(0, 1, 0));
    camera_.current.world_to_clip_no_jitter =
        glm::perspective(glm::radians(60.0F), 800.0F / 600.0F, 0.1F, 100.0F) * view;
    camera_.current.position = glm::vec4(0, 0, 5, 0);
    camera_.vertical_fov_degrees = 60.0F;
  }
  // One frame with the pointer at `pointer`, the left button held when `down`,
  // over the view (else over a window) and with the node selected or not.
  void frame(ImVec2 pointer, bool down, bool over_view = true, bool selected = true) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pointer;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    InterfaceLayout layout{{view_}, over_view};
    tools_.interface_frame(layout, selected);
    tools_.manipulate(hierarchy_, camera_, selected ? std::optional(node_) : std::nullopt, std::nullopt);
    ImGui::Render();
  }
  // A press and release at `pointer` after a frame with the button up.
  void click(ImVec2 pointer, bool over_view = true, bool selected = true) {
    frame(pointer, false, over_view, selected);
    frame(pointer, true, over_view, selected);
  }
  float node_x() const { return hierarchy_.local_transform(node_.index)[12]; }

  tavik_interface::ExtendedContext context_ = tavik_interface::ExtendedContext::create();
  const ScreenRect view_{ImVec2(0, 0), ImVec2(800, 600)};
  tavik_scene_runtime::hierarchy::Hierarchy hierarchy_;
  tavik_scene_runtime::hierarchy::NodeHandle node_;
  tavik_camera::CameraController controller_;
  tavik_camera::Camera camera_{controller_};
  SelectionTools tools_;
};

TEST_F(SelectionClickTest, AClickPicksUnlessTheManipulatorTakesIt) {
  const struct {
    const char* label;
    manipulators::ManipulatorHandle hovered;
    bool selected;
    bool over_view;
    bool picks;
  } cases[] = {
      {"away from the handles", manipulators::handle::kNone, true, true, true},
      {"nothing selected", manipulators::handle::kAxisX, false, true, true},
      {"on the X axis", manipulators::handle::kAxisX, true, true, false},
      {"on the centre", manipulators::handle::kCenter, true, true, false},
      {"on a window over the view", manipulators::handle::kNone, true, false, false},
  };
  for (const auto& row : cases) {
    SelectionTools fresh;
    std::swap(tools_, fresh);
    tools_.manipulator().hovered_handle = row.hovered;
    click(ImVec2(200, 450), row.over_view, row.selected);
    const auto& request = tools_.picker().pending_request;
    ASSERT_EQ(request.has_value(), row.picks) << row.label;
    EXPECT_EQ(tools_.holds_pointer(), !row.picks && row.over_view) << row.label;
    if (request) {
      EXPECT_FLOAT_EQ((*request)[0], 0.25F) << row.label;
      EXPECT_FLOAT_EQ((*request)[1], 0.75F) << row.label;
    }
  }
}

// A drag of the X axis carries on from its press: the node follows the
// pointer to the right and stays there once the button is up; the camera
// does not see the button meanwhile.
TEST_F(SelectionClickTest, ADragOfTheXAxisMovesTheNodeAlongIt) {
  tools_.manipulator().hovered_handle = manipulators::handle::kAxisX;
  click(ImVec2(400, 300));
  for (float x = 420; x <= 480; x += 20) {
    frame(ImVec2(x, 300), true);
    EXPECT_TRUE(tools_.holds_pointer()) << x;
  }
  const float moved = node_x();
  EXPECT_GT(moved, 0.3F);
  frame(ImVec2(480, 300), false);
  EXPECT_FALSE(tools_.holds_pointer());
  EXPECT_FLOAT_EQ(node_x(), moved);
  EXPECT_FALSE(tools_.picker().pending_request.has_value()) << "the drag's press picked";
}

}  // namespace
}  // namespace orsane_app
