#pragma once
// Window changes asked for by application code off the window thread: a
// `WindowRequest` travels as a window command of the render loop (posted into
// the event loop's queue, which wakes the loop) and is carried out on the
// main thread by `HandlerWindow::handle_message` on the SDL window.
// `HandlerWindow::post` may be called from any thread holding the sender;
// `handle_message` runs on the window thread only.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "orsane_app/window_icon.hpp"
#include "orsane_integrations/web_view.hpp"
#include "tavik_render_loop/render_loop.hpp"
#include "tavik_render_loop/window_handler.hpp"
#include "tavik_ui_platform/ui_platform.hpp"

namespace orsane_app {

inline constexpr std::string_view kHandlerWindowLogTarget = "orsane::handler_window";

namespace window_request {
struct Exit {};
struct DragWindow {};
struct SetSize {
  std::uint32_t width = 0, height = 0;  // physical pixels, inner size
};
struct SetFullscreen {
  bool on = false;
};
struct SetMinimized {
  bool minimized = false;
};
struct SetMaximized {
  bool maximized = false;
};
struct SetMinSize {
  std::uint32_t width = 0, height = 0;
};
enum class AttentionLevel : std::uint8_t { Critical = 0, Informational = 1, None = 2 };
struct RequestAttention {
  AttentionLevel level = AttentionLevel::Critical;
};
}  // namespace window_request

using WindowRequest =
    std::variant<window_request::Exit, window_request::DragWindow, window_request::SetSize,
                 window_request::SetFullscreen, window_request::SetMinimized, window_request::SetMaximized,
                 window_request::SetMinSize, window_request::RequestAttention>;

struct HandlerWindow {
  // False when the window thread has ended: the request is dropped.
  static bool post(const tavik_render_loop::WindowCommandSender& sender, const WindowRequest& request);
  // Carries the request out on the slot's window; nothing while there is none.
  static void handle_message(tavik_render_loop::WindowSlot& slot, const WindowRequest& request,
                             tavik_render_loop::LoopControl& control);
};

// The application's window handler: window requests first, then the engine's
// standard handling of every event; puts the icon on the window once it exists.
// The window's keys, modifiers, typed text and focus also go to the
// interface: each snapshot carries them as its `interface_input`
// (a `tavik_ui_platform::UiFrameInput`); the pointer cursor hides while the
// interface asks for none.
class AppWindowHandler : public tavik_render_loop::InputWindowHandler {
 public:
  AppWindowHandler() = default;
  explicit AppWindowHandler(WindowIcon icon) : icon_(std::move(icon)) {}
  // Where the render thread tells the window thread what the interface has focused.
  const std::shared_ptr<tavik_ui_platform::UiSharedState>& interface_focus() const { return interface_focus_; }
  // Pages asked for are opened as the window's events are handled.
  void set_web_view(orsane_integrations::WebView view) { web_view_.emplace(std::move(view)); }

  std::expected<void, std::string> handle_event(tavik_render_loop::WindowSlot& slot,
                                                const tavik_render_loop::Event& event,
                                                tavik_render_loop::LoopControl& control) override;
  tavik_render_loop::WindowSnapshot snapshot(tavik_render_loop::WindowSlot& slot,
                                             tavik_render_loop::LoopControl& control) override;

 private:
  std::shared_ptr<tavik_ui_platform::UiSharedState> interface_focus_ =
      std::make_shared<tavik_ui_platform::UiSharedState>();
  tavik_ui_platform::UiPlatformState interface_input_{interface_focus_, 1.0F};
  std::optional<WindowIcon> icon_;
  bool icon_set_ = false;
  bool pointer_hidden_ = false;
  std::optional<orsane_integrations::WebView> web_view_;
};

}  // namespace orsane_app
