#pragma once
// The registry behind the developer menu bar. A tool window's owner asks it
// every frame for the open flag of its entry (created unset on first request,
// never removed), draws its window only while the flag is set and passes the
// flag on as the window's open flag. `menu_bar` lists every entry as a toggle,
// one menu per category. Interface thread only; no lock of its own.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_editor_ui {

enum class EditorMenuCategory : std::uint8_t { Scene, Rendering, Performance, Debug, Output };

inline constexpr std::array<EditorMenuCategory, 5> kEditorMenuCategories{
    EditorMenuCategory::Scene, EditorMenuCategory::Rendering, EditorMenuCategory::Performance,
    EditorMenuCategory::Debug, EditorMenuCategory::Output};

std::string_view category_name(EditorMenuCategory category);

// What `menu_bar` placed this frame, in drawing order, with screen rectangles.
struct MenuBarItem {
  enum class Kind { Toggle, Menu, MenuEntry } kind;
  std::string label;
  bool selected = false;
  ImVec2 min, max;
};

class TempEditor {
 public:
  // The entry's flag, inserted unset on first request. The reference stays
  // valid for the registry's life.
  bool& flag(EditorMenuCategory category, std::string_view name);

  // Entries of a category, ordered byte-wise by name.
  const std::map<std::string, bool, std::less<>>& entries(EditorMenuCategory category) const {
    return entries_[static_cast<std::size_t>(category)];
  }

  // Draws the category menus inside an ImGui menu bar (or, as submenus, inside
  // an open menu): nothing for an empty category, a bare toggle for a single
  // entry, a menu named after the category for more.
  std::vector<MenuBarItem> menu_bar();

 private:
  std::array<std::map<std::string, bool, std::less<>>, kEditorMenuCategories.size()> entries_;
};

}  // namespace tavik_editor_ui
