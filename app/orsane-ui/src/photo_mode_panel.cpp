/*
 * Provides a checkbox entry for the control panel that can be worked by mouse through `ui` or by
 * decrease and increase buttons through `handle_input`. Both paths write to the caller's bool and
 * then report it.
 */
#include "orsane_ui/photo_mode_panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <utility>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace orsane_ui::run_photomode_group::control_panel {

TAVIK_FEATURE_TOGGLE(kLayoutWidth, "2c2956c84d47eb7f", 40.0F);
TAVIK_FEATURE_TOGGLE(kLayoutOffset, "7a00ea9633d570a1", -15.0F);
TAVIK_FEATURE_TOGGLE(kTabIconSize, "745952033f2e5aad", 30.0F);
TAVIK_FEATURE_TOGGLE(kUnreadScale, "b4702fb4dc9cd88e", 1.5F);

// Expects the newest frame first: true, false is a new press, while true, true is a hold and gives
// false.
bool newly_pressed(std::span<const bool> history) {
  if (history.empty() || !history.front()) return false;
  return history.size() < 2 || !history[1];
}

// Keeps the address of `value`, so that bool must outlive the entry.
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
  // The checkbox is still the last item here; drawing anything before this would scroll to the
  // wrong rectangle.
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
  // Tested after decrease, so when both are pressed in one frame the entry ends up true.
  if (newly_pressed(input.increase)) {
    *value_ = true;
    if (on_change_) on_change_(true);
  }
}

}  // namespace orsane_ui::run_photomode_group::control_panel
