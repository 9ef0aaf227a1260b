/*
 * Keeps one open flag per named tool window, grouped by category, and draws the menu bar that
 * flips them. Window owners and menu_bar share the flags: owners hold references from flag, and a
 * click in the bar writes through to the same storage.
 */
#include "tavik_editor_ui/temp_editor.hpp"

#include <tavik_feature_toggles/development_feature_toggle.hpp>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_editor_ui {

extern constinit const tavik_feature_toggles::FeatureToggle<bool> kEditorToggle;
TAVIK_FEATURE_TOGGLE(kEditorToggle, "5b3afa84eaa5db10", false);

std::string_view category_name(EditorMenuCategory category) {
  switch (category) {
    case EditorMenuCategory::Scene: return "Scene";
    case EditorMenuCategory::Rendering: return "Rendering";
    case EditorMenuCategory::Performance: return "Performance";
    case EditorMenuCategory::Debug: return "Debug";
    case EditorMenuCategory::Output: return "Output";
  }
  return "Output";
}

bool& TempEditor::flag(EditorMenuCategory category, std::string_view name) {
  auto& entries = entries_[static_cast<std::size_t>(category)];
  // The map's transparent comparison lets the lookup use the view directly; a string is built only
  // on first request. Map nodes never move, so later insertions leave earlier references valid.
  if (const auto it = entries.find(name); it != entries.end()) return it->second;
  return entries.emplace(std::string(name), false).first->second;
}

namespace {

MenuBarItem placed(MenuBarItem::Kind kind, const std::string& label, bool selected) {
  return MenuBarItem{kind, label, selected, ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

// A selectable label; a click inverts the flag and, inside a menu, closes it.
void toggle(const std::string& name, bool& flag, MenuBarItem::Kind kind, std::vector<MenuBarItem>& items) {
  // A bare toggle is sized to its text, since a zero width would stretch it over the remaining
  // bar.
  const bool clicked =
      ImGui::Selectable(name.c_str(), flag, ImGuiSelectableFlags_None,
                        kind == MenuBarItem::Kind::Toggle ? ImGui::CalcTextSize(name.c_str()) : ImVec2(0, 0));
  // Recorded before the flip, so the item reports the state that was drawn.
  items.push_back(placed(kind, name, flag));
  if (clicked) flag = !flag;
}

}  // namespace

std::vector<MenuBarItem> TempEditor::menu_bar() {
  std::vector<MenuBarItem> items;
  for (EditorMenuCategory category : kEditorMenuCategories) {
    auto& entries = entries_[static_cast<std::size_t>(category)];
    if (entries.empty()) continue;
    if (entries.size() == 1) {
      auto& [name, flag] = *entries.begin();
      toggle(name, flag, MenuBarItem::Kind::Toggle, items);
      continue;
    }
    // Inside an open menu ImGui makes this a submenu by itself.
    const std::string label(category_name(category));
    const bool open = ImGui::BeginMenu(label.c_str());
    items.push_back(placed(MenuBarItem::Kind::Menu, label, open));
    // EndMenu may follow only a BeginMenu that returned true.
    if (!open) continue;
    for (auto& [name, flag] : entries) toggle(name, flag, MenuBarItem::Kind::MenuEntry, items);
    ImGui::EndMenu();
  }
  return items;
}

}  // namespace tavik_editor_ui
