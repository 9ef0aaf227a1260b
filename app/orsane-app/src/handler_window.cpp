#include "orsane_app/handler_window.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <utility>

#include "orsane_frame/window_state.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_render_loop/window.hpp"
#include "x11_window_drag.hpp"

namespace orsane_app {

namespace rl = tavik_render_loop;

namespace {

// A size, with its shape, shrunk so that the window and the frame its window
// manager puts around it fit the usable area of the window's display;
// unchanged where it fits or the display gives no bounds.
std::pair<std::uint32_t, std::uint32_t> fit_to_display(SDL_Window* window, std::uint32_t width, std::uint32_t height) {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(std::max(SDL_GetWindowDisplayIndex(window), 0), &usable) != 0) return {width, height};
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  const int room_width = usable.w - left - right;
  const int room_height = usable.h - top - bottom;
  if (room_width <= 0 || room_height <= 0) return {width, height};
  return rl::fit_window_size(width, height, static_cast<std::uint32_t>(room_width),
                             static_cast<std::uint32_t>(room_height));
}

// A window larger than its display cannot be reached whole, nor resized back
// by the user: the request is fitted to the display first.
void set_size(SDL_Window* window, std::uint32_t requested_width, std::uint32_t requested_height) {
  const auto [width, height] = fit_to_display(window, requested_width, requested_height);
  SDL_SetWindowSize(window, static_cast<int>(width), static_cast<int>(height));
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  if (w != static_cast<int>(width) || h != static_cast<int>(height)) {
    TAVIK_WARN(kHandlerWindowLogTarget, "Setting window size failed");
  }
}

struct Dispatch {
  SDL_Window* window;
  rl::LoopControl& control;

  void operator()(const window_request::Exit&) const { control.exit(); }
  void operator()(const window_request::DragWindow&) const { start_drag(window); }
  void operator()(const window_request::SetSize& r) const { set_size(window, r.width, r.height); }
  void operator()(const window_request::SetFullscreen& r) const {
    SDL_SetWindowFullscreen(window, r.on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
  void operator()(const window_request::SetMinimized& r) const {
    if (r.minimized) {
      SDL_MinimizeWindow(window);
    } else {
      SDL_RestoreWindow(window);
    }
  }
  void operator()(const window_request::SetMaximized& r) const {
    if (r.maximized) {
      SDL_MaximizeWindow(window);
    } else {
      SDL_RestoreWindow(window);
    }
  }
  void operator()(const window_request::SetMinSize& r) const {
    // On a display smaller than the bound the window stays whole on it: the
    // bound shrinks, with its shape, to the display's usable area.
    const auto bound = fit_to_display(window, r.width, r.height);
    const int min_w = static_cast<int>(bound.first), min_h = static_cast<int>(bound.second);
    SDL_SetWindowMinimumSize(window, min_w, min_h);
    // Asking for the current size again applies the new bound at once.
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_SetWindowSize(window, std::max(w, min_w), std::max(h, min_h));
  }
  void operator()(const window_request::RequestAttention& r) const {
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0) return;
    switch (r.level) {
      case window_request::AttentionLevel::Critical: SDL_FlashWindow(window, SDL_FLASH_UNTIL_FOCUSED); break;
      case window_request::AttentionLevel::Informational: SDL_FlashWindow(window, SDL_FLASH_BRIEFLY); break;
      case window_request::AttentionLevel::None: SDL_FlashWindow(window, SDL_FLASH_CANCEL); break;
    }
  }
};

// A window the program made, a headless one (no monitor of its own), or none.
orsane_frame::WindowTarget window_target(const rl::WindowSlot& slot) {
  if (!slot.window) return orsane_frame::ForeignTarget{};
  if (!slot.window->is_cross_platform()) return orsane_frame::NoPlacementTarget{};
  return slot.window->sdl_window();
}

}  // namespace

bool HandlerWindow::post(const rl::WindowCommandSender& sender, const WindowRequest& request) {
  return sender.send(request);
}

void HandlerWindow::handle_message(rl::WindowSlot& slot, const WindowRequest& request, rl::LoopControl& control) {
  if (std::holds_alternative<window_request::Exit>(request)) {
    control.exit();
    return;
  }
  if (!slot.window || slot.window->sdl_window() == nullptr) return;
  std::visit(Dispatch{slot.window->sdl_window(), control}, request);
}

std::expected<void, std::string> AppWindowHandler::handle_event(rl::WindowSlot& slot, const rl::Event& event,
                                                                rl::LoopControl& control) {
  if (icon_ && !icon_set_ && slot.window && slot.window->sdl_window() != nullptr) {
    if (!orsane_integrations::set_window_icon(slot.window->sdl_window(), *icon_)) {
      TAVIK_WARN(kHandlerWindowLogTarget, "Setting the window icon failed: {}", SDL_GetError());
    }
    icon_set_ = true;
  }
  if (web_view_) web_view_->handle_window_event();
  if (const auto* command = std::get_if<rl::CommandEvent>(&event)) {
    if (const auto* request = std::any_cast<WindowRequest>(&command->command)) {
      HandlerWindow::handle_message(slot, *request, control);
      return {};
    }
  }
  // The game input sees every event too: the interface takes only what it
  // needs to draw and edit, and the camera reads its own focus rule.
  if (const auto* window_event = std::get_if<rl::WindowEvent>(&event)) {
    if (window_event->kind == rl::WindowEvent::Kind::Other) (void)interface_input_.on_window_event(window_event->sdl);
  }
  return InputWindowHandler::handle_event(slot, event, control);
}

rl::WindowSnapshot AppWindowHandler::snapshot(rl::WindowSlot& slot, rl::LoopControl& control) {
  rl::WindowSnapshot snapshot = InputWindowHandler::snapshot(slot, control);
  const auto size = slot.window ? slot.window->inner_size() : std::pair<std::uint32_t, std::uint32_t>{0, 0};
  snapshot.interface_input = interface_input_.take_input(size, 0.0F);
  snapshot.window_state = orsane_frame::sample_window_state(window_target(slot));
  // The interface's pointer shape and clipboard text, from the render thread's last frames.
  if (std::optional<tavik_ui_platform::UiPlatformOutput> output = interface_focus_->take_output();
      output && slot.window) {
    interface_input_.apply_platform_output(slot.window->sdl_window(), *output);
  }
  const bool hidden = interface_focus_->read().pointer_hidden;
  if (hidden != pointer_hidden_) {
    SDL_ShowCursor(hidden ? SDL_DISABLE : SDL_ENABLE);
    pointer_hidden_ = hidden;
  }
  return snapshot;
}

}  // namespace orsane_app
