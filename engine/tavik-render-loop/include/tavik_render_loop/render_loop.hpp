#pragma once
// The program's main loop on two threads. The window thread (the caller of
// `RenderLoop::start`, the main thread) runs the event loop, owns the window,
// hands every event to the application's `WindowHandler` and answers the render
// thread's requests; the render thread ("RenderLoop Render Thread") runs the
// application's frame code with an `EventReceiver` and a `WindowCommandSender`.
// The two meet only through the reply and command channels and the event
// loop's user-event queue.

#include <any>
#include <array>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include <SDL2/SDL_events.h>

#include "tavik_render_loop/event_loop.hpp"
#include "tavik_render_loop/event_source.hpp"

namespace tavik_render_loop {

// What every event handler sees of the running loop.
class LoopControl {
 public:
  void exit() { exiting_ = true; }
  bool exiting() const { return exiting_; }

 private:
  bool exiting_ = false;
};

// The window description until the first Resumed, the window afterwards.
struct WindowSlot {
  std::optional<WindowDesc> desc;
  std::unique_ptr<RenderLoopWindow> window;
  // A window of the default size: once shown, its frame is kept within the
  // display's work area (the window manager's frame is known only then).
  bool fit_frame_when_shown = false;
};

struct WindowEvent {
  enum class Kind : std::uint8_t { Resized, CloseRequested, Destroyed, Other };
  Kind kind = Kind::Other;
  std::uint32_t window_id = 0;
  std::uint32_t width = 0;  // Resized only
  std::uint32_t height = 0;
  SDL_Event sdl{};  // the SDL event behind it (keys, pointer, wheel, text, touch)
};

// Relative mouse motion of the pointing device.
struct DeviceEvent {
  std::array<double, 2> mouse_motion{};
};

// A window command from the render thread, delivered on `ProvideInput`.
struct CommandEvent {
  WindowCommand command;
};

enum class LoopEvent : std::uint8_t { NewEvents, Suspended, Resumed, AboutToWait, LoopExiting, MemoryWarning };

using Event = std::variant<LoopEvent, WindowEvent, DeviceEvent, CommandEvent>;

class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  // An error ends the loop with `RenderLoopError::Kind::Handler`.
  virtual std::expected<void, std::string> handle_event(WindowSlot& slot, const Event& event, LoopControl& control) = 0;
  virtual WindowSnapshot snapshot(WindowSlot& slot, LoopControl& control) = 0;
};

struct RenderLoopError {
  enum class Kind : std::uint8_t { EventLoop, WindowCreation, ThreadSpawn, Handler };
  Kind kind;
  std::string detail;
};

class RenderLoop {
 public:
  // Runs the main loop until it ends; answers what `runner(EventReceiver,
  // WindowCommandSender)` returned on the render thread. An exception thrown by
  // the runner is thrown again here after the join.
  template <typename Runner>
  static auto start(EventLoopKind& event_loop, WindowDesc desc, WindowHandler& handler, Runner runner)
      -> std::expected<std::invoke_result_t<Runner&, EventReceiver, WindowCommandSender>, RenderLoopError> {
    using Result = std::invoke_result_t<Runner&, EventReceiver, WindowCommandSender>;
    std::optional<Result> result;
    std::exception_ptr failure;
    auto outcome =
        start_erased(event_loop, std::move(desc), handler, [&](EventReceiver receiver, WindowCommandSender commands) {
          try {
            result.emplace(runner(std::move(receiver), std::move(commands)));
          } catch (...) {
            failure = std::current_exception();
          }
        });
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }

  // `body` runs on the render thread; it is joined when the loop ends without error.
  static std::expected<void, RenderLoopError> start_erased(
      EventLoopKind& event_loop, WindowDesc desc, WindowHandler& handler,
      std::function<void(EventReceiver, WindowCommandSender)> body);
};

// Creates the window on the first Resumed (nothing when one exists).
std::expected<void, std::string> ensure_window(WindowSlot& slot, const EventLoopKind& event_loop);

}  // namespace tavik_render_loop
