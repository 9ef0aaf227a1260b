#include "orsane_ui/groups.hpp"

#include <imgui_internal.h>

#include "tavik_foundation/panic.hpp"

namespace orsane_ui {

UiGroups::UiGroups(std::vector<std::unique_ptr<UiGroup>> groups)
    : groups_(std::move(groups)), shown_(groups_.size(), false) {}

void UiGroups::update(tavik_interface::ExtendedContext& context, ScreenFrame& frame) {
  if (shown_.size() != groups_.size()) tavik_panic("The visibility memory holds one entry per group");
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    UiGroup& group = *groups_[i];
    group.update(frame);
    const bool visible = group.is_visible(frame);
    if (visible && !shown_[i]) group.on_show(context, frame);
    // Asked again: an earlier `on_show` may have changed what it reads.
    if (group.is_visible(frame)) group.ui(context, frame);
    shown_[i] = visible;
  }
  // ImGui hides the focus that Tab moves, and a hidden focus ignores Enter;
  // on the screens it shows, as after the arrows.
  ImGuiContext& g = *GImGui;
  if (g.NavId != 0 && ImGui::IsKeyPressedMap(ImGuiKey_Tab, false)) g.NavDisableHighlight = false;
}

orsane_app::ScreenKind current_screen(const ScreenFrame& app) {
  return app.flow != nullptr ? app.flow->app_state.get().kind : orsane_app::ScreenKind::Loading;
}

}  // namespace orsane_ui
