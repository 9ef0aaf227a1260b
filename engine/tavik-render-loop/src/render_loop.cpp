#include "tavik_render_loop/render_loop.hpp"

// g++ 12 reports the shared handles inside a received message variant as maybe
// uninitialised when the std::expected holding it is moved from (a known false
// positive of its flow analysis); clang has no such check.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <SDL2/SDL.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <tuple>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/thread.hpp"

namespace tavik_render_loop {

namespace {

using Sender = tavik_foundation::Sender<RenderThreadReply>;

// Shrinks a shown window whose frame (the window manager's title bar and
// borders around it) reaches past the display's work area to fit inside it,
// at its own shape, and centres the frame there. False while no frame is
// known (none yet, or no window manager): nothing changes then.
bool fit_frame_to_display(SDL_Window* window) {
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) return false;
  if (top + left + bottom + right == 0) return false;
  SDL_Rect usable{};
  const int display = std::max(0, SDL_GetWindowDisplayIndex(window));
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0 || usable.w <= left + right || usable.h <= top + bottom)
    return true;
  int width = 0, height = 0;
  SDL_GetWindowSize(window, &width, &height);
  if (width <= 0 || height <= 0) return true;
  const int room_width = usable.w - left - right;
  const int room_height = usable.h - top - bottom;
  const auto [fitted_width, fitted_height] =
      fit_window_size(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                      static_cast<std::uint32_t>(room_width), static_cast<std::uint32_t>(room_height));
  if (std::pair(fitted_width, fitted_height) ==
      std::pair(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height))) {
    return true;
  }
  TAVIK_INFO(kLoopLogTarget, "The window's frame does not fit the display's work area; resizing it to {}\u00d7{}",
             fitted_width, fitted_height);
  const int w = static_cast<int>(fitted_width), h = static_cast<int>(fitted_height);
  // A minimum size fitted to the work area before the frame was known gives way to the frame.
  int min_w = 0, min_h = 0;
  SDL_GetWindowMinimumSize(window, &min_w, &min_h);
  if (min_w > w || min_h > h) SDL_SetWindowMinimumSize(window, std::min(min_w, w), std::min(min_h, h));
  SDL_SetWindowSize(window, w, h);
  SDL_SetWindowPosition(window, usable.x + left + (room_width - w) / 2, usable.y + top + (room_height - h) / 2);
  return true;
}

class LoopState {
 public:
  LoopState(Sender replies, tavik_foundation::Receiver<WindowCommand> commands, WindowDesc desc, WindowHandler& handler,
            const EventLoopKind& event_loop)
      : replies_(std::move(replies)), commands_(std::move(commands)), handler_(handler), event_loop_(event_loop) {
    slot_.desc = std::move(desc);
  }

  LoopControl& control() { return control_; }
  const std::optional<RenderLoopError>& error() const { return error_; }
  WindowSlot& slot() { return slot_; }
  // A shown default-sized window is fitted, frame and all, to the display's
  // work area once its window manager's frame is known.
  void fit_frame() {
    if (window_shown_ && slot_.fit_frame_when_shown && slot_.window && slot_.window->is_cross_platform() &&
        fit_frame_to_display(slot_.window->sdl_window())) {
      slot_.fit_frame_when_shown = false;
    }
  }

  // False once the loop must end because of an error.
  bool run(const Event& event);
  bool run(RenderLoopMessage message);

 private:
  bool forward(const Event& event) {
    auto handled = handler_.handle_event(slot_, event, control_);
    if (!handled) {
      error_ = RenderLoopError{RenderLoopError::Kind::Handler, handled.error()};
      return false;
    }
    return true;
  }
  void reply(ReplyKind kind);
  void send(RenderThreadReply reply) {
    if (!replies_.send(std::move(reply))) control_.exit();
  }

  Sender replies_;
  tavik_foundation::Receiver<WindowCommand> commands_;
  WindowSlot slot_;
  SwapchainProtocol protocol_;
  WindowHandler& handler_;
  const EventLoopKind& event_loop_;
  LoopControl control_;
  tavik_input::RemoteMotionState remote_motion_;
  bool window_shown_ = false;
  std::optional<RenderLoopError> error_;
};

void LoopState::reply(ReplyKind kind) {
  if (kind == ReplyKind::None) return;
  if (!slot_.window) tavik_panic("cannot reply to the render thread without a window");
  switch (kind) {
    case ReplyKind::CreateSwapchain: {
      auto handles = protocol_.take_pending_device();
      if (!handles) tavik_panic("swapchain requested without device and queue");
      auto& [device, queue] = *handles;
      SwapchainCreateDesc desc;
      auto swapchain = std::make_unique<RenderLoopSwapchain>(slot_.window->create_swapchain(*device, queue, desc));
      protocol_.set_record({device, queue, desc});
      send(reply::CurrentSwapchain{std::move(swapchain), desc});
      return;
    }
    case ReplyKind::CurrentSwapchain:
      if (!protocol_.record()) tavik_panic("swapchain was not created");
      send(reply::CurrentSwapchain{nullptr, protocol_.record()->desc});
      return;
    case ReplyKind::Snapshot:
      if (slot_.window->is_cross_platform() && !window_shown_) {
        SDL_ShowWindow(slot_.window->sdl_window());
        window_shown_ = true;
        fit_frame();
      }
      send(reply::CurrentSnapshot{handler_.snapshot(slot_, control_)});
      return;
    case ReplyKind::DropSwapchain:
      protocol_.clear_record();
      send(reply::DropSwapchain{});
      return;
    case ReplyKind::None: return;
  }
}

bool LoopState::run(RenderLoopMessage message) {
  TAVIK_CPU_MARKER("Handle Event");
  if (auto* request = std::get_if<message::RequestSwapchain>(&message)) {
    TAVIK_CPU_MARKER("Render Size Event");
    if (control_.exiting()) return true;
    reply(protocol_.request_swapchain(std::move(request->device), std::move(request->queue)));
  } else if (std::holds_alternative<message::RequestSnapshot>(message)) {
    TAVIK_CPU_MARKER("Render Snapshot Event");
    if (control_.exiting()) return true;
    reply(protocol_.request_snapshot());
  } else if (auto* dropped = std::get_if<message::SwapchainDropped>(&message)) {
    TAVIK_CPU_MARKER("Render Swapchain Dropped Event");
    if (control_.exiting()) return true;
    reply(protocol_.swapchain_dropped(std::move(dropped->device), std::move(dropped->queue)));
  } else if (std::holds_alternative<message::IsExiting>(message)) {
    control_.exit();
  } else {
    while (true) {
      auto command = commands_.try_recv();
      if (!command) {
        if (command.error() == tavik_foundation::RecvError::Disconnected) control_.exit();
        break;
      }
      if (!forward(CommandEvent{std::move(*command)})) return false;
    }
  }
  return true;
}

bool LoopState::run(const Event& event) {
  TAVIK_CPU_MARKER("Handle Event");
  if (const auto* window_event = std::get_if<WindowEvent>(&event)) {
    switch (window_event->kind) {
      case WindowEvent::Kind::Resized:
        TAVIK_INFO(kLoopLogTarget, "Resizing to {}\u00d7{}", window_event->width, window_event->height);
        if (!slot_.window) tavik_panic("cannot have resize event without window");
        reply(protocol_.resize(window_event->width, window_event->height));
        return forward(event);
      case WindowEvent::Kind::CloseRequested:
      case WindowEvent::Kind::Destroyed:
        if (slot_.window && window_event->window_id == slot_.window->id()) {
          control_.exit();
          return forward(event);
        }
        TAVIK_DEBUG(kLoopLogTarget, "Ignoring stale CloseRequested/Destroyed from previous window");
        return true;
      case WindowEvent::Kind::Other: return forward(event);
    }
  }
  if (const auto* loop_event = std::get_if<LoopEvent>(&event)) {
    switch (*loop_event) {
      case LoopEvent::Suspended:
        TAVIK_INFO(kLoopLogTarget, "Suspended: Pausing rendering");
        reply(protocol_.suspend());
        return forward(event);
      case LoopEvent::Resumed: {
        if (control_.exiting()) return true;
        TAVIK_INFO(kLoopLogTarget, "Resumed: Continue rendering and creating swapchain");
        auto created = ensure_window(slot_, event_loop_);
        if (!created) {
          error_ = RenderLoopError{RenderLoopError::Kind::WindowCreation, created.error()};
          return false;
        }
        reply(protocol_.resume());
        return forward(event);
      }
      case LoopEvent::LoopExiting:
        if (slot_.window && slot_.window->is_cross_platform()) SDL_HideWindow(slot_.window->sdl_window());
        return forward(event);
      default: return forward(event);
    }
  }
  if (const auto* device_event = std::get_if<DeviceEvent>(&event)) {
    // This platform has no remote-desktop session to ask about; the held
    // position is only ever cleared here.
    const DeviceEvent corrected{tavik_input::adjust_remote_mouse_motion(device_event->mouse_motion, remote_motion_,
                                                                        /*remote_session=*/false)};
    return forward(Event{corrected});
  }
  return forward(event);
}

// The SDL window events the loop itself acts on; the rest reach the handler as they are.
std::optional<WindowEvent> translate_window_event(const SDL_Event& sdl, const WindowSlot& slot) {
  WindowEvent event;
  event.sdl = sdl;
  if (sdl.type == SDL_WINDOWEVENT) {
    event.window_id = sdl.window.windowID;
    switch (sdl.window.event) {
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_RESTORED: {
        if (!slot.window) return std::nullopt;
        const auto [width, height] = slot.window->inner_size();
        event.kind = WindowEvent::Kind::Resized;
        event.width = width;
        event.height = height;
        return event;
      }
      case SDL_WINDOWEVENT_MINIMIZED: event.kind = WindowEvent::Kind::Resized; return event;
      case SDL_WINDOWEVENT_CLOSE: event.kind = WindowEvent::Kind::CloseRequested; return event;
      default: return event;
    }
  }
  switch (sdl.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: event.window_id = sdl.key.windowID; return event;
    case SDL_MOUSEMOTION: event.window_id = sdl.motion.windowID; return event;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: event.window_id = sdl.button.windowID; return event;
    case SDL_MOUSEWHEEL: event.window_id = sdl.wheel.windowID; return event;
    case SDL_TEXTINPUT: event.window_id = sdl.text.windowID; return event;
    case SDL_TEXTEDITING: event.window_id = sdl.edit.windowID; return event;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: return event;
    default: return std::nullopt;
  }
}

// Milliseconds the SDL loop blocks at most before it looks at the render thread's messages.
constexpr int kWakeUpBound = 2;

std::expected<void, RenderLoopError> run_cross_platform(LoopState& state, EventLoopKind& loop,
                                                        tavik_foundation::Receiver<RenderLoopMessage>& queue,
                                                        std::uint32_t wake_event) {
  (void)loop;
  const auto fail = [&]() -> std::expected<void, RenderLoopError> { return std::unexpected(*state.error()); };
  if (!state.run(Event{LoopEvent::NewEvents}) || !state.run(Event{LoopEvent::Resumed})) return fail();
  const auto drain_messages = [&] {
    while (!state.control().exiting()) {
      auto message = queue.try_recv();
      if (!message) break;
      if (!state.run(std::move(*message))) return false;
    }
    return true;
  };
  while (!state.control().exiting()) {
    // The wake-up event can be lost when it is pushed while SDL is between
    // checking its queue and blocking on the display, so the wait is bounded
    // and the message queue is looked at on every round.
    if (!drain_messages()) return fail();
    if (state.control().exiting()) break;
    SDL_Event sdl;
    if (SDL_WaitEventTimeout(&sdl, kWakeUpBound) == 0) {
      if (!drain_messages()) return fail();
      continue;
    }
    do {
      if (sdl.type == wake_event) {
        if (!drain_messages()) return fail();
      } else if (sdl.type == SDL_APP_LOWMEMORY) {
        if (!state.run(Event{LoopEvent::MemoryWarning})) return fail();
      } else if (auto window_event = translate_window_event(sdl, state.slot())) {
        if (sdl.type == SDL_WINDOWEVENT) state.fit_frame();
        if (!state.run(Event{*window_event})) return fail();
        if (sdl.type == SDL_MOUSEMOTION && sdl.motion.which != SDL_TOUCH_MOUSEID) {
          const DeviceEvent motion{{static_cast<double>(sdl.motion.xrel), static_cast<double>(sdl.motion.yrel)}};
          if (!state.run(Event{motion})) return fail();
        }
      }
    } while (!state.control().exiting() && SDL_PollEvent(&sdl) != 0);
    if (!state.run(Event{LoopEvent::AboutToWait})) return fail();
  }
  if (!state.run(Event{LoopEvent::LoopExiting})) return fail();
  return {};
}

std::expected<void, RenderLoopError> run_headless(LoopState& state,
                                                  tavik_foundation::Receiver<RenderLoopMessage>& queue) {
  const auto fail = [&]() -> std::expected<void, RenderLoopError> { return std::unexpected(*state.error()); };
  if (!state.run(Event{LoopEvent::NewEvents}) || !state.run(Event{LoopEvent::Resumed})) return fail();
  while (!state.control().exiting()) {
    auto message = queue.recv();
    if (!message) break;
    if (!state.run(std::move(*message))) return fail();
  }
  if (!state.run(Event{LoopEvent::Suspended}) || !state.run(Event{LoopEvent::LoopExiting})) return fail();
  return {};
}

}  // namespace

std::expected<void, std::string> ensure_window(WindowSlot& slot, const EventLoopKind& event_loop) {
  if (slot.window) return {};
  const WindowDesc desc = slot.desc.value_or(WindowDesc{});
  const auto [default_width, default_height] = kDefaultSurfaceSize.get();
  if (event_loop.kind() == EventLoopKind::Kind::Headless) {
    const PresentPlatform platform = event_loop.present_platform();
    const bool display = platform == PresentPlatform::VulkanKhrDisplay;
    std::uint32_t width = default_width;
    std::uint32_t height = default_height;
    switch (desc.mode) {
      case WindowMode::Default: break;
      case WindowMode::Fullscreen:
        if (!display) {
          TAVIK_INFO(kEventLoopLogTarget, "Fullscreen is not available, defaulting to {}\u00d7{}", width, height);
        }
        break;
      case WindowMode::Sized:
        if (display) {
          TAVIK_WARN(kEventLoopLogTarget, "Fixed window size is ignored, as it's determined by the display");
        } else {
          width = desc.width;
          height = desc.height;
        }
        break;
    }
    if (display) width = height = 0;
    slot.window = RenderLoopWindow::headless(width, height, desc.swapchain_mode, platform);
    slot.desc.reset();
    return {};
  }
  // A window of a size asked for opens at it, and its user may resize it as any other.
  Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE;
  if (!desc.decorations) flags |= SDL_WINDOW_BORDERLESS;
  std::uint32_t width = default_width;
  std::uint32_t height = default_height;
  if (desc.mode == WindowMode::Sized) {
    width = desc.width;
    height = desc.height;
  }
  int position = SDL_WINDOWPOS_UNDEFINED_DISPLAY(0);
  if (desc.mode == WindowMode::Fullscreen) {
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    // Opened at the display's size, the window covers it also where no window
    // manager applies the fullscreen state; the default size would leave its
    // edges, and whatever is drawn along them, off the display.
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(0, &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
      width = static_cast<std::uint32_t>(bounds.w);
      height = static_cast<std::uint32_t>(bounds.h);
      position = SDL_WINDOWPOS_CENTERED_DISPLAY(0);
    }
  }
  SDL_Rect usable{};
  // A default size larger than the screen would open partly off it.
  if (desc.mode == WindowMode::Default && SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
    const auto fitted =
        fit_window_size(width, height, static_cast<std::uint32_t>(usable.w), static_cast<std::uint32_t>(usable.h));
    if (fitted != std::pair(width, height)) {
      TAVIK_INFO(kLoopLogTarget, "The default window of {}\u00d7{} does not fit the display; opening it at {}\u00d7{}",
                 width, height, fitted.first, fitted.second);
      std::tie(width, height) = fitted;
      position = SDL_WINDOWPOS_CENTERED_DISPLAY(0);
    }
  }
  SDL_Window* window = SDL_CreateWindow(desc.title.c_str(), position, position, static_cast<int>(width),
                                        static_cast<int>(height), flags);
  if (window == nullptr) return std::unexpected(std::string(SDL_GetError()));
  slot.window = RenderLoopWindow::cross_platform(window, desc.swapchain_mode, desc.transparent);
  slot.fit_frame_when_shown = desc.mode == WindowMode::Default;
  slot.desc.reset();
  return {};
}

std::expected<void, RenderLoopError> RenderLoop::start_erased(
    EventLoopKind& event_loop, WindowDesc desc, WindowHandler& handler,
    std::function<void(EventReceiver, WindowCommandSender)> body) {
  TAVIK_ASSERT(event_loop.sender_.has_value() && event_loop.receiver_.has_value(),
               "the event loop has already been run");
  auto [reply_sender, reply_receiver] = tavik_foundation::channel<RenderThreadReply>();
  auto [command_sender, command_receiver] = tavik_foundation::channel<WindowCommand>();
  const std::uint32_t wake = event_loop.kind() == EventLoopKind::Kind::CrossPlatform ? event_loop.wake_event_ : 0;
  // Only the two proxies may keep the queue open: once the render thread has
  // released both, a headless loop sees its source end.
  WindowThreadProxy receiver_proxy(*event_loop.sender_, wake);
  WindowThreadProxy command_proxy(*event_loop.sender_, wake);
  event_loop.sender_.reset();
  tavik_foundation::Receiver<RenderLoopMessage> queue = std::move(*event_loop.receiver_);
  event_loop.receiver_.reset();

  EventReceiver receiver(std::move(receiver_proxy), std::move(reply_receiver));
  WindowCommandSender commands(std::move(command_sender), std::move(command_proxy));
  std::thread render_thread;
  try {
    render_thread =
        std::thread([body = std::move(body), receiver = std::move(receiver), commands = std::move(commands)]() mutable {
          tavik_foundation::set_current_thread_name("RenderLoop Render Thread");
          body(std::move(receiver), std::move(commands));
        });
  } catch (const std::system_error& error) {
    return std::unexpected(RenderLoopError{RenderLoopError::Kind::ThreadSpawn, error.what()});
  }

  TAVIK_INFO(kLoopLogTarget, "Starting Event Loop");
  std::expected<void, RenderLoopError> outcome;
  // The window outlives the render thread: a frame still being presented when
  // the loop ends must not find its surface gone.
  std::unique_ptr<RenderLoopWindow> window;
  {
    LoopState state(std::move(reply_sender), std::move(command_receiver), std::move(desc), handler, event_loop);
    outcome = event_loop.kind() == EventLoopKind::Kind::CrossPlatform
                  ? run_cross_platform(state, event_loop, queue, wake)
                  : run_headless(state, queue);
    window = std::move(state.slot().window);
    // Leaving the scope closes the reply channel, so a render thread still
    // waiting for a reply ends.
  }
  {
    auto closing = std::move(queue);  // later posts from the render thread fail
  }
  // The render thread ends by itself once its channels are gone; joining it
  // also on the error path keeps it from outliving what it refers to.
  render_thread.join();
  return outcome;
}

}  // namespace tavik_render_loop
