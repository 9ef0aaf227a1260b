#include "orsane_ui/photo_mode_panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <utility>

namespace orsane_ui::run_photomode_group::control_panel {

bool newly_pressed(std::span<const bool> history) {
  if (history.empty() || !history.front()) return false;
  return history.size() < 2 || !history[1];
}

PanelToggleEntry::PanelToggleEntry(std::optional<std::string> label, bool& value, std::function<void(bool)> on_change,
                                   bool active, bool shown)
    : label_(std::move(label)), value_(&value), on_change_(std::move(on_change)), active_(active), shown_(shown) {}

void PanelToggleEntry::ui(const PanelFlags& flags) {
  if (flags.reduced && !shown_) return;
  const bool enabled = !flags.one_entry_at_a_time || active_;
  const std::string label = label_.value_or("");
  ImGui::PushID(("Tab Id - " + label).c_str());
  ImGui::BeginDisabled(!enabled);
  if (ImGui::Checkbox(label.c_str(), value_) && on_change_) on_change_(*value_);
  ImGui::EndDisabled();
  ImGui::PopID();
  if (selected_ && flags.keep_selection_in_view) {
    ImGui::ScrollToRect(ImGui::GetCurrentWindow(), ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  }
}

void PanelToggleEntry::handle_input(const PanelInput& input, const PanelFlags& flags) {
  if (flags.one_entry_at_a_time && !active_) return;
  if (newly_pressed(input.decrease)) {
    *value_ = false;
    if (on_change_) on_change_(false);
  }
  if (newly_pressed(input.increase)) {
    *value_ = true;
    if (on_change_) on_change_(true);
  }
}

}  // namespace orsane_ui::run_photomode_group::control_panel
