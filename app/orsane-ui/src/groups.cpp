#include "orsane_ui/groups.hpp"

#include <SDL2/SDL_scancode.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <variant>

#include "orsane_core/toggles.hpp"
#include "orsane_ui/widgets.hpp"
#include "tavik_foundation/panic.hpp"

namespace orsane_ui {

UiGroups::UiGroups(std::vector<std::unique_ptr<UiGroup>> groups)
    : groups_(std::move(groups)), shown_(groups_.size(), false) {}

namespace {

namespace ui = tavik_ui_platform;
using orsane_frame::InputEvent;

// Scrolls the area under the pointer by `amount` interface points, as the
// wheel would: the innermost area that can scroll, or none.
void scroll_hovered_area(ImVec2 amount) {
  ImGuiWindow* window = GImGui->HoveredWindow;
  while (window != nullptr && (window->Flags & ImGuiWindowFlags_ChildWindow) != 0 &&
         ((window->ScrollMax.x == 0.0F && window->ScrollMax.y == 0.0F) ||
          (window->Flags & ImGuiWindowFlags_NoScrollWithMouse) != 0)) {
    window = window->ParentWindow;
  }
  if (window == nullptr || (window->Flags & (ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoMouseInputs)) != 0)
    return;
  const float scale = points();
  if (amount.y != 0.0F) ImGui::SetScrollY(window, window->Scroll.y - amount.y * scale);
  if (amount.x != 0.0F) ImGui::SetScrollX(window, window->Scroll.x - amount.x * scale);
}

// Whether the window's input of the frame presses Escape.
bool escape_pressed(const std::vector<ui::UiInputEvent>& events) {
  return std::ranges::any_of(events, [](const ui::UiInputEvent& event) {
    const auto* key = std::get_if<ui::input::Key>(&event);
    return key != nullptr && key->down && key->scancode == SDL_SCANCODE_ESCAPE;
  });
}

// Tab and Shift+Tab through every control of the focused screen, in drawing
// order, wrapping at both ends. The toolkit's Tab stops only at widgets marked
// as taking text input; `update` marks every control the screens draw so, and
// the disabled and pointer-only ones are no tab stops. The request then
// resolves within the frame of the press, whatever lies between, and the next
// frame's keys act on the control it reached. With no widget in use the
// toolkit's Tab always goes back to the first control: its request of this
// frame is replaced by one that goes on from the focus shown, or back. A
// widget that reads Tab itself keeps it.
void tab_through_controls() {
  ImGuiContext& g = *GImGui;
  if (g.NavWindow == nullptr || g.NavWindowingTarget != nullptr ||
      (g.NavWindow->Flags & ImGuiWindowFlags_NoNavInputs) != 0) {
    return;
  }
  if (!ImGui::IsKeyPressedMap(ImGuiKey_Tab) || g.IO.KeyCtrl || g.IO.KeyAlt || ImGui::IsActiveIdUsingKey(ImGuiKey_Tab))
    return;
  // With no focus shown (the pointer hid it, or the screen has just set it), to the first.
  const bool from_focus = g.ActiveId != 0 || (g.NavId != 0 && !g.NavDisableHighlight);
  const int direction = g.IO.KeyShift ? -1 : from_focus ? +1 : 0;
  ImGui::NavMoveRequestSubmit(ImGuiDir_None, direction < 0 ? ImGuiDir_Up : ImGuiDir_Down, ImGuiNavMoveFlags_Tabbing,
                              ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
  g.NavTabbingDir = direction;
  g.NavTabbingCounter = -1;
  g.NavTabbingResultFirst.Clear();
  // The toolkit leaves the focus that Tab moves to a widget taking text
  // hidden, and a hidden focus ignores Return: shown, as after the arrows.
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
}

}  // namespace

orsane_app::ScreenPointer UiGroups::input(const tavik_input::InputState* state, std::vector<ui::UiInputEvent>& events) {
  namespace nav = controller_navigation;
  const bool enabled = orsane_core::toggles::kControllerNavigation.get();
  const ImGuiContext* g = ImGui::GetCurrentContext();
  const controller_navigation::Clock::time_point now = clock_();

  // The late step of the frame before: what the interface had focused, and where.
  orsane_frame::NavigationFrame late;
  if (g != nullptr) {
    late.focused_item = g->NavId;
    if (g->NavId != 0 && g->NavWindow != nullptr) {
      const ImRect r = ImGui::WindowRectRelToAbs(g->NavWindow, g->NavWindow->NavRectRel[g->NavLayer]);
      late.focused_rect = orsane_frame::Rect2{{r.Min.x, r.Min.y}, {r.Max.x, r.Max.y}};
    }
  }
  if (const std::optional<ImVec2> target = nav::scroll_target_centre())
    late.stored_scroll_target = {target->x, target->y};
  if (frame_begun_) frame_navigation_.end_frame(late);

  const nav::Gamepad pad = state != nullptr ? nav::gamepad_of(*state) : nav::Gamepad{};
  orsane_frame::GamepadState gamepad;
  gamepad.present = pad.connected;
  gamepad.buttons = pad.buttons;
  gamepad.previous_buttons = gamepad_.buttons;
  gamepad.axes = pad.axes;
  gamepad_ = gamepad;

  // The pointer's use this frame, from the window and from the game input.
  std::vector<InputEvent> pointer_events;
  for (const ui::UiInputEvent& event : events) {
    if (const auto* at = std::get_if<ui::input::MousePos>(&event)) {
      // The pointer leaving the window is no use of it.
      if (at->x == -FLT_MAX) continue;
      pointer_events.push_back({InputEvent::Kind::PointerMoved, {at->x, at->y}, false});
    } else if (std::holds_alternative<ui::input::MouseButton>(event)) {
      pointer_events.push_back({InputEvent::Kind::PointerButton, {}, false});
    }
  }
  if (state != nullptr) {
    const ImVec2 at(state->mouse_position[0], state->mouse_position[1]);
    if (last_pointer_ && (last_pointer_->x != at.x || last_pointer_->y != at.y))
      pointer_events.push_back({InputEvent::Kind::PointerMoved, {at.x, at.y}, false});
    last_pointer_ = at;
    if (state->mouse_buttons != last_buttons_) pointer_events.push_back({InputEvent::Kind::PointerButton, {}, false});
    last_buttons_ = state->mouse_buttons;
  }

  orsane_frame::NavigationFrame frame;
  frame.events = pointer_events;
  frame.focused_item = late.focused_item;
  // Escape acts on an open popup or a widget in use (a field being edited).
  // The focus alone is the controller's cursor, which screens always have
  // while it navigates: counted, the back button could never go back.
  frame.escape_has_target = g != nullptr && (g->ActiveId != 0 || g->OpenPopupStack.Size > 0);
  frame_navigation_.begin_frame(gamepad, frame, enabled);
  // The keyboard's Escape is the gamepad's back button: it goes to the
  // interface while there is a popup or a widget in use for it to close or
  // release, and otherwise asks the screen to go back.
  if (!frame.escape_has_target && escape_pressed(events)) frame_navigation_.back_requested = true;
  for (const InputEvent& event : frame.events) {
    if (event.kind != InputEvent::Kind::Key) continue;
    // The interface holds keys down until released, so the back button's
    // Escape is released too (the input feed lets it go a frame later).
    events.emplace_back(ui::input::Key{SDL_SCANCODE_ESCAPE, true});
    events.emplace_back(ui::input::Key{SDL_SCANCODE_ESCAPE, false});
  }
  navigation_.active = frame_navigation_.active;
  navigation_.has_focus = late.focused_item != 0;

  // While photo mode runs in the kiosk, its camera takes the gamepad.
  const bool photo_mode = navigation_.last_screen == static_cast<std::size_t>(orsane_app::ScreenKind::RunPhotoMode);
  const bool suppressed = photo_mode && pad.connected && orsane_core::toggles::kKioskMode.get();
  (void)nav::remap_gamepad_to_keys(navigation_, pad, events, enabled && !suppressed, now);
  nav::update_trigger_delta(navigation_.tab_switching, pad, enabled);

  const std::size_t before = pointer_events.size();
  frame_navigation_.announce_pointer_gone(pointer_events);
  bool gone = pointer_events.size() != before;

  // The stick scrolls where the pointer was placed, else the area a page
  // named, else where the focus is.
  const std::chrono::nanoseconds elapsed = frame_navigation_.scroll_interval(now);
  const ImVec2 amount = enabled && !photo_mode ? nav::stick_scroll_delta(pad, elapsed) : ImVec2(0.0F, 0.0F);
  orsane_frame::NavigationFrame scrolling;
  if (g != nullptr)
    scrolling.screen_rect = orsane_frame::Rect2{{0.0F, 0.0F}, {g->IO.DisplaySize.x, g->IO.DisplaySize.y}};
  frame_navigation_.scroll({amount.x, amount.y}, scrolling);
  orsane_app::ScreenPointer pointer;
  scroll_ = ImVec2(0.0F, 0.0F);
  for (const InputEvent& event : scrolling.events) {
    switch (event.kind) {
      case InputEvent::Kind::PointerMoved: pointer.placed = ImVec2(event.position.x, event.position.y); break;
      case InputEvent::Kind::Scroll: scroll_ = ImVec2(event.position.x, event.position.y); break;
      case InputEvent::Kind::PointerGone: gone = true; break;
      default: break;
    }
  }
  pointer.hidden = gone || (frame_navigation_.active && frame_navigation_.pointer_gone_sent);
  frame_begun_ = true;
  return pointer;
}

void UiGroups::update(tavik_interface::ExtendedContext& context, ScreenFrame& frame) {
  if (shown_.size() != groups_.size()) tavik_panic("The visibility memory holds one entry per group");
  // With nothing focused, the controller's first arrow only brings the focus
  // (its Tab does): it does not also move it on.
  const bool focus_arrives = navigation_.active && !navigation_.has_focus;
  if (focus_arrives) ImGui::NavMoveRequestCancel();
  controller_navigation::restore_screen_focus(navigation_, static_cast<std::size_t>(current_screen(frame)));
  if (!focus_arrives) tab_through_controls();
  frame.navigation_active = navigation_.active;
  // The widgets hear whether the controller drives and where the focus arrived.
  controller_navigation::set_active(navigation_.active);
  const ImGuiID focus = GImGui->NavId;
  controller_navigation::set_focus_moved_to(focus != last_focus_ ? focus : 0);
  last_focus_ = focus;
  frame.tab_delta = navigation_.tab_switching.tab_delta;
  frame.back_requested = frame_navigation_.back_requested;
  frame.gamepad_held = gamepad_.present ? gamepad_.buttons : decltype(frame.gamepad_held){};
  if (scroll_.x != 0.0F || scroll_.y != 0.0F) scroll_hovered_area(scroll_);
  // Every control the screens draw is a tab stop unless it is disabled or for
  // the pointer only (marked no tab stop).
  ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true);
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    UiGroup& group = *groups_[i];
    group.update(frame);
    const bool visible = group.is_visible(frame);
    if (visible && !shown_[i]) group.on_show(context, frame);
    // Asked again: an earlier `on_show` may have changed what it reads.
    if (group.is_visible(frame)) group.ui(context, frame);
    shown_[i] = visible;
  }
  ImGui::PopItemFlag();
  controller_navigation::keep_restored_focus(navigation_);
  orsane_frame::NavigationFrame cursor;
  frame_navigation_.hide_cursor(cursor);
  if (cursor.cursor_hidden) ImGui::SetMouseCursor(ImGuiMouseCursor_None);
}

orsane_app::ScreenKind current_screen(const ScreenFrame& app) {
  return app.flow != nullptr ? app.flow->app_state.get().kind : orsane_app::ScreenKind::Loading;
}

}  // namespace orsane_ui
