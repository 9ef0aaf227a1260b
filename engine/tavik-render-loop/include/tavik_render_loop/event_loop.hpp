#pragma once
// Choosing and creating the render loop's event loop at engine creation: SDL's
// window and event loop, or headless (with its `PresentPlatform`); the native
// Win32 loop is not available on this platform. Also the render-loop options of
// the command line and the window description made from them. The event loop
// must be created and run on the program's main thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_foundation/channel.hpp"
#include "tavik_render_loop/messages.hpp"
#include "tavik_render_loop/window.hpp"

namespace tavik_render_loop {

inline constexpr std::string_view kEventLoopLogTarget = "tavik_render_loop::v2::event_loop";

// 2e5ba8c67173557c, retail false: selects the native Win32 loop.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kUseNativeLoop;

enum class PresentTarget : std::uint8_t { Windows = 0, None = 1, VulkanKhrDisplay = 2, VulkanExtHeadlessSurface = 3 };

enum class EventLoopError : std::uint8_t {
  NativeLoopUnavailable,  // the native Win32 loop was asked for on a platform without it
};
std::string_view error_text(EventLoopError error);

enum class WindowMode : std::uint8_t { Default = 0, Fullscreen = 1, Sized = 2 };

struct WindowDesc {
  std::string title;
  WindowMode mode = WindowMode::Default;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool decorations = true;
  bool transparent = false;
  std::uint8_t swapchain_mode = 0;
};

// The render-loop options of the command line.
struct WindowArgs {
  std::optional<bool> fullscreen;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;

  // `handheld` decides fullscreen when the option is absent.
  WindowDesc window_desc(std::string title, std::uint8_t swapchain_mode, bool decorations, bool handheld) const;
};

// Whether `TAVIK_USE_V3_BACKEND` asks for the native loop: exactly "true" once
// white space at both ends is removed.
bool native_loop_requested(std::optional<std::string_view> environment_value);

class EventLoopKind {
 public:
  enum class Kind : std::uint8_t { CrossPlatform, Headless };

  EventLoopKind(EventLoopKind&&) noexcept = default;
  EventLoopKind& operator=(EventLoopKind&&) noexcept = default;
  ~EventLoopKind();

  Kind kind() const { return kind_; }
  PresentPlatform present_platform() const { return platform_; }
  // Stops the program for a display that is not X11 ("Handle {kind} is unsupported").
  PresentTarget present_target() const;

 private:
  friend std::expected<EventLoopKind, EventLoopError> create_event_loop(std::optional<PresentPlatform>);
  friend class RenderLoop;
  EventLoopKind(Kind kind, PresentPlatform platform);

  Kind kind_;
  PresentPlatform platform_;
  std::optional<tavik_foundation::Sender<RenderLoopMessage>> sender_;
  std::optional<tavik_foundation::Receiver<RenderLoopMessage>> receiver_;
  std::uint32_t wake_event_ = 0;  // SDL user-event type that wakes the SDL loop
};

// Native loop (toggle or environment) without an override: unavailable here.
// An override gives the headless loop; otherwise SDL's loop, falling back to
// headless without presentation when SDL cannot open a display (or was
// already taken by an earlier loop of this process).
std::expected<EventLoopKind, EventLoopError> create_event_loop(std::optional<PresentPlatform> override_platform);

}  // namespace tavik_render_loop
