#include "orsane_ui/groups.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "orsane_core/toggles.hpp"
#include "tavik_foundation/panic.hpp"

namespace orsane_ui {

UiGroups::UiGroups(std::vector<std::unique_ptr<UiGroup>> groups)
    : groups_(std::move(groups)), shown_(groups_.size(), false) {}

void UiGroups::input(const tavik_input::InputState* state, std::vector<tavik_ui_platform::UiInputEvent>& events) {
  namespace nav = controller_navigation;
  const bool enabled = orsane_core::toggles::kControllerNavigation.get();
  const nav::Gamepad gamepad = state != nullptr ? nav::gamepad_of(*state) : nav::Gamepad{};
  // The pointer's movement or buttons hand the screens back to it; the gamepad's input takes them.
  bool pointer = false;
  if (state != nullptr) {
    const ImVec2 at(state->mouse_position[0], state->mouse_position[1]);
    pointer = (last_pointer_ && (last_pointer_->x != at.x || last_pointer_->y != at.y)) ||
              std::ranges::any_of(state->mouse_buttons, [](bool down) { return down; });
    last_pointer_ = at;
  }
  bool pressed = false;
  for (std::size_t b = 0; b < gamepad.buttons.size(); ++b) pressed |= gamepad.buttons[b] && !last_gamepad_.buttons[b];
  for (const float axis : gamepad.axes) pressed |= std::abs(axis) > 0.5F;
  last_gamepad_ = gamepad;
  if (!enabled || pointer) {
    navigation_.active = false;
  } else if (gamepad.connected && pressed) {
    navigation_.active = true;
  }
  const ImGuiContext* g = ImGui::GetCurrentContext();
  navigation_.has_focus = g != nullptr && g->NavId != 0;
  (void)nav::remap_gamepad_to_keys(navigation_, gamepad, events, enabled, clock_());
  nav::update_trigger_delta(navigation_.tab_switching, gamepad, enabled);
}

void UiGroups::update(tavik_interface::ExtendedContext& context, ScreenFrame& frame) {
  if (shown_.size() != groups_.size()) tavik_panic("The visibility memory holds one entry per group");
  // With nothing focused, the controller's first arrow only brings the focus
  // (its Tab does): it does not also move it on.
  if (navigation_.active && !navigation_.has_focus) ImGui::NavMoveRequestCancel();
  controller_navigation::restore_screen_focus(navigation_, static_cast<std::size_t>(current_screen(frame)));
  frame.navigation_active = navigation_.active;
  frame.tab_delta = navigation_.tab_switching.tab_delta;
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    UiGroup& group = *groups_[i];
    group.update(frame);
    const bool visible = group.is_visible(frame);
    if (visible && !shown_[i]) group.on_show(context, frame);
    // Asked again: an earlier `on_show` may have changed what it reads.
    if (group.is_visible(frame)) group.ui(context, frame);
    shown_[i] = visible;
  }
  controller_navigation::keep_restored_focus(navigation_);
  // ImGui hides the focus that Tab moves, and a hidden focus ignores Enter;
  // on the screens it shows, as after the arrows.
  ImGuiContext& g = *GImGui;
  if (g.NavId != 0 && ImGui::IsKeyPressedMap(ImGuiKey_Tab, false)) g.NavDisableHighlight = false;
}

orsane_app::ScreenKind current_screen(const ScreenFrame& app) {
  return app.flow != nullptr ? app.flow->app_state.get().kind : orsane_app::ScreenKind::Loading;
}

}  // namespace orsane_ui
