#pragma once
// What the window thread and the render thread say to each other: requests
// (render thread to window thread, posted into the event loop's user-event
// queue) and replies (over the reply channel), and the per-frame snapshot of
// the window state. Values only; the swapchain travels inside a reply and is
// then owned by the render thread.

#include <any>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "tavik_input/input_state.hpp"
#include "tavik_render_loop/swapchain.hpp"

namespace tavik_render_loop {

namespace message {
struct RequestSwapchain {
  DeviceHandle device;
  QueueHandle queue;
};
struct RequestSnapshot {};
struct SwapchainDropped {
  DeviceHandle device;
  QueueHandle queue;
};
struct IsExiting {};
struct ProvideInput {};
}  // namespace message

using RenderLoopMessage = std::variant<message::RequestSwapchain, message::RequestSnapshot, message::SwapchainDropped,
                                       message::IsExiting, message::ProvideInput>;

// "RequestSwapchain(_, _)", "RequestSnapshot", ...
std::string_view debug_text(const RenderLoopMessage& message);

enum class LifecycleNote : std::uint8_t { Suspended = 1, Minimized = 2 };

// The window state the render thread asks for once per frame.
struct WindowSnapshot {
  tavik_input::InputState input;
  std::vector<LifecycleNote> lifecycle_notes;
  bool close_requested = false;
  // The interface's input of the frame, when the handler has an interface part.
  std::any interface_input;
  // The window's monitor and state as the handler samples them on the window
  // thread, when its handler takes such a sample.
  std::any window_state;
};

namespace reply {
struct DropSwapchain {};
struct CurrentSwapchain {
  std::unique_ptr<RenderLoopSwapchain> new_swapchain;  // empty: keep the current one
  SwapchainCreateDesc desc;
};
struct CurrentSnapshot {
  WindowSnapshot snapshot;
};
}  // namespace reply

using RenderThreadReply = std::variant<reply::DropSwapchain, reply::CurrentSwapchain, reply::CurrentSnapshot>;

}  // namespace tavik_render_loop
