/*
 * Drives the editor's menu bar through a headless ImGui context and checks what it draws and how
 * it reacts to clicks. A test requests flags from the editor, draws a frame, and reads back the
 * items that menu_bar() reports with their kind, label, rectangle and selection. Those rectangles
 * supply the points for simulated clicks, so a frame must be drawn before anything can be clicked,
 * and drawn again to see the result. The last test stands apart and looks up a toggle in the
 * global registry.
 */
#include "tavik_editor_ui/temp_editor.hpp"

#include <nlohmann/json.hpp>
#include <tavik_feature_toggles/registry.hpp>
#include <tavik_interface/testing/headless_ui.hpp>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

namespace tavik_editor_ui {
namespace {

using Kind = MenuBarItem::Kind;
using C = EditorMenuCategory;

// Keeps the order in which the items were reported, so comparing the result with a list checks
// order as well as content.
std::vector<std::string> temp_editor_labels(const std::vector<MenuBarItem>& items, Kind kind) {
  std::vector<std::string> result;
  for (const MenuBarItem& item : items) {
    if (item.kind == kind) result.push_back(item.label);
  }
  return result;
}

const MenuBarItem& find(const std::vector<MenuBarItem>& items, std::string_view label) {
  for (const MenuBarItem& item : items) {
    if (item.label == label) return item;
  }
  // The failure is not fatal: the caller carries on with an empty item, static so that the
  // returned reference stays valid.
  ADD_FAILURE() << label << " not drawn";
  static const MenuBarItem none{};
  return none;
}

// A headless main menu bar.
class MenuBar : public ::testing::Test {
 protected:
  // Draws one whole frame and returns what the menu bar reported. With nested set, the bar is
  // drawn inside a "Tools" menu, and the result is empty while that menu is closed.
  std::vector<MenuBarItem> frame(bool nested = false) {
    ImGui::NewFrame();
    std::vector<MenuBarItem> items;
    if (ImGui::BeginMainMenuBar()) {
      if (nested) {
        if (ImGui::BeginMenu("Tools")) {
          items = editor_.menu_bar();
          ImGui::EndMenu();
        }
      } else {
        items = editor_.menu_bar();
      }
      ImGui::EndMainMenuBar();
    }
    ImGui::Render();
    return items;
  }

  // Spreads a click over three frames: one with the pointer in place, one with the button down,
  // one with it up. ImGui compares the mouse state between frames, so a press and release within
  // one frame would be missed. The pointer stays at the point afterwards.
  void click(ImVec2 at, bool nested = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame(nested);
    io.MouseDown[0] = true;
    frame(nested);
    io.MouseDown[0] = false;
    frame(nested);
  }

  static ImVec2 centre(const MenuBarItem& item) {
    return ImVec2((item.min.x + item.max.x) / 2, (item.min.y + item.max.y) / 2);
  }

  TempEditor editor_;
  tavik_interface::testing::HeadlessContext headless_;
};

TEST_F(MenuBar, EmptyRegistryDrawsAnEmptyBar) { EXPECT_TRUE(frame().empty()); }

// A category with one entry is drawn as that entry's own toggle; the second entry turns it into a
// menu named after the category.
TEST_F(MenuBar, SingleEntryIsABareToggleUntilASecondArrives) {
  editor_.flag(C::Debug, "Log");
  auto items = frame();
  EXPECT_EQ(temp_editor_labels(items, Kind::Toggle), std::vector<std::string>{"Log"});
  EXPECT_TRUE(temp_editor_labels(items, Kind::Menu).empty());
  editor_.flag(C::Debug, "About");
  items = frame();
  EXPECT_TRUE(temp_editor_labels(items, Kind::Toggle).empty());
  EXPECT_EQ(temp_editor_labels(items, Kind::Menu), std::vector<std::string>{"Debug"});
}

TEST_F(MenuBar, MenusFollowCategoryOrderAndEntriesByteOrder) {
  // Requested out of order on purpose, so neither the categories nor the entries can pass by
  // keeping insertion order.
  const std::pair<C, const char*> requests[] = {{C::Debug, "Render Graph Debug Composer"},
                                                {C::Rendering, "Gtao"},
                                                {C::Scene, "World Info"},
                                                {C::Debug, "Render Graph - Render Passes"},
                                                {C::Rendering, "GI debug Settings"},
                                                {C::Scene, "Camera"},
                                                {C::Performance, "Profiler"},
                                                {C::Debug, "about"},
                                                {C::Debug, "About"}};
  for (auto [category, name] : requests) editor_.flag(category, name);
  auto items = frame();
  EXPECT_EQ(temp_editor_labels(items, Kind::Menu), (std::vector<std::string>{"Scene", "Rendering", "Debug"}));
  EXPECT_EQ(temp_editor_labels(items, Kind::Toggle), std::vector<std::string>{"Profiler"});
  // Profiler is alone in its category and so is a bare toggle, yet it keeps the category's place
  // between the Rendering and Debug menus.
  EXPECT_LT(find(items, "Rendering").min.x, find(items, "Profiler").min.x);
  EXPECT_LT(find(items, "Profiler").min.x, find(items, "Debug").min.x);

  click(centre(find(items, "Debug")));
  items = frame();
  // Bytes decide the order: '-' (0x2D) sorts before 'D' (0x44), and 'A' (0x41) before 'a' (0x61),
  // which puts "about" last.
  EXPECT_EQ(
      temp_editor_labels(items, Kind::MenuEntry),
      (std::vector<std::string>{"About", "Render Graph - Render Passes", "Render Graph Debug Composer", "about"}));
  EXPECT_TRUE(editor_.entries(C::Output).empty());
}

TEST_F(MenuBar, SameRequestReturnsTheSameFlag) {
  bool& first = editor_.flag(C::Scene, "Camera");
  first = true;
  // Asks with a separate string object, so the match has to come from the characters and not from
  // the pointer.
  bool& second = editor_.flag(C::Scene, std::string("Camera"));
  EXPECT_EQ(&first, &second);
  EXPECT_TRUE(second);
  bool& other_category = editor_.flag(C::Debug, "Camera");
  EXPECT_NE(&first, &other_category);
  EXPECT_FALSE(other_category);
}

TEST_F(MenuBar, ClickingAnEntryTogglesItAndClosesTheMenu) {
  editor_.flag(C::Debug, "About");
  // The reference is kept across frames: the click writes through it, and the test later clears
  // the flag through it.
  bool& log = editor_.flag(C::Debug, "Log");
  auto items = frame();
  click(centre(find(items, "Debug")));
  items = frame();
  ASSERT_EQ(temp_editor_labels(items, Kind::MenuEntry).size(), 2u);
  click(centre(find(items, "Log")));
  EXPECT_TRUE(log);
  items = frame();
  EXPECT_TRUE(temp_editor_labels(items, Kind::MenuEntry).empty()) << "the menu closed";
  // A window's close button clears the flag: the toggle shows unselected.
  log = false;
  click(centre(find(items, "Debug")));
  items = frame();
  EXPECT_FALSE(find(items, "Log").selected);
}

TEST_F(MenuBar, InsideAnOpenMenuCategoriesBecomeSubmenus) {
  editor_.flag(C::Scene, "Camera");
  editor_.flag(C::Scene, "World Editor");
  // The bar has to be drawn once before ImGui can find its window by name.
  frame(true);
  // Open "Tools"; "Scene" is then a submenu item inside its popup.
  ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
  ASSERT_NE(bar, nullptr);
  // A point just inside the bar's top-left corner falls on "Tools", the only item there.
  click(ImVec2(bar->Pos.x + 15, bar->Pos.y + 5), true);
  auto items = frame(true);
  const MenuBarItem& scene = find(items, "Scene");
  EXPECT_EQ(scene.kind, Kind::Menu);
  EXPECT_GT(scene.min.y, bar->Pos.y + bar->Size.y - 1) << "drawn in the popup below the bar";
}

TEST(EditorToggle, IsRegisteredAsAFalseBool) {
  tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      "5b3afa84eaa5db10", [](const tavik_feature_toggles::DynFeatureToggle* toggle) {
        // On null this returns from the callback, so the checks below do not dereference it.
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->type_name(), "bool");
        EXPECT_EQ(toggle->retail_json(), false);
      });
}

}  // namespace
}  // namespace tavik_editor_ui
