/*
 * Decides at start-up which event loop the process gets and builds the message channel that goes
 * with it. An override gives a headless loop at once and a native request is refused; otherwise
 * SDL is started, and a failure there logs a warning and ends in a headless loop too. Only the SDL
 * loop gets a registered wake event type; in a headless one it stays 0.
 */
#include "tavik_render_loop/event_loop.hpp"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdlib>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_render_loop {

TAVIK_FEATURE_TOGGLE(kUseNativeLoop, "2e5ba8c67173557c", false);

namespace {
// SDL's video subsystem serves one event loop per process.
std::atomic<bool> g_sdl_loop_taken{false};
}  // namespace

std::string_view error_text(EventLoopError error) {
  switch (error) {
    case EventLoopError::NativeLoopUnavailable: return "The native window loop is not available on this platform";
  }
  return "";
}

std::string_view debug_text(const RenderLoopMessage& message) {
  // The cases follow the order of the alternatives in `RenderLoopMessage`, so inserting or moving
  // one there shifts the names here.
  switch (message.index()) {
    case 0: return "RequestSwapchain(_, _)";
    case 1: return "RequestSnapshot";
    case 2: return "SwapchainDropped(_, _)";
    case 3: return "IsExiting";
    default: return "ProvideInput";
  }
}

WindowDesc WindowArgs::window_desc(std::string title, std::uint8_t swapchain_mode, bool decorations,
                                   bool handheld) const {
  WindowDesc desc;
  desc.title = std::move(title);
  // An explicit option beats the device default: `fullscreen` = false with `handheld` = true is
  // not fullscreen. Fullscreen in turn beats `size`, whose numbers are then ignored, leaving width
  // and height at 0.
  const bool full = fullscreen.value_or(handheld);
  if (full) {
    desc.mode = WindowMode::Fullscreen;
  } else if (size) {
    desc.mode = WindowMode::Sized;
    desc.width = size->first;
    desc.height = size->second;
  }
  desc.decorations = decorations;
  desc.transparent = false;
  desc.swapchain_mode = swapchain_mode;
  return desc;
}

bool native_loop_requested(std::optional<std::string_view> value) {
  if (!value) return false;
  std::string_view text = *value;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text == "true";
}

EventLoopKind::EventLoopKind(Kind kind, PresentPlatform platform) : kind_(kind), platform_(platform) {
  auto [sender, receiver] = tavik_foundation::channel<RenderLoopMessage>();
  sender_.emplace(std::move(sender));
  receiver_.emplace(std::move(receiver));
}

EventLoopKind::~EventLoopKind() = default;

PresentTarget EventLoopKind::present_target() const {
  // The two enums must stay one apart: `PresentPlatform::None` (0) becomes `PresentTarget::None`
  // (1) and `VulkanExtHeadlessSurface` goes from 2 to 3, which leaves 0 for the SDL window.
  if (kind_ == Kind::Headless) return static_cast<PresentTarget>(static_cast<std::uint8_t>(platform_) + 1);
  const char* driver = SDL_GetCurrentVideoDriver();
  const std::string_view name = driver != nullptr ? driver : "none";
  if (name != "x11") TAVIK_PANIC("Handle {} is unsupported", name);
  return PresentTarget::Windows;
}

std::expected<EventLoopKind, EventLoopError> create_event_loop(std::optional<PresentPlatform> override_platform) {
  const char* environment = std::getenv("TAVIK_USE_V3_BACKEND");
  const bool native =
      kUseNativeLoop.get() ||
      native_loop_requested(environment != nullptr ? std::optional<std::string_view>(environment) : std::nullopt);
  if (override_platform) return EventLoopKind(EventLoopKind::Kind::Headless, *override_platform);
  if (native) return std::unexpected(EventLoopError::NativeLoopUnavailable);

  bool expected = false;
  // The flag is taken before SDL starts and is not given back, so after a failed start later calls
  // go straight to the headless loop.
  if (g_sdl_loop_taken.compare_exchange_strong(expected, true)) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) {
      const Uint32 wake = SDL_RegisterEvents(1);
      // SDL answers -1 when no user event types are left. A registered type is at least
      // `SDL_USEREVENT`, so it cannot be confused with the 0 of a headless loop.
      if (wake != static_cast<Uint32>(-1)) {
        EventLoopKind loop(EventLoopKind::Kind::CrossPlatform, PresentPlatform::None);
        loop.wake_event_ = wake;
        return loop;
      }
    }
    TAVIK_WARN(kEventLoopLogTarget,
               "The window event loop cannot be created ({}); rendering falls back to headless without presentation",
               SDL_GetError());
  } else {
    TAVIK_WARN(kEventLoopLogTarget,
               "The window event loop cannot be created (one exists already); rendering falls back to headless "
               "without presentation");
  }
  return EventLoopKind(EventLoopKind::Kind::Headless, PresentPlatform::None);
}

}  // namespace tavik_render_loop
