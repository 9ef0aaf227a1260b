#pragma once
// The render thread's half of the swapchain protocol: once per frame
// `EventReceiver::receive` paces the frame on the swapchain's sync object, asks
// the window thread for the current swapchain and then for a snapshot of the
// window state, recreates or replaces its swapchain as the replies say, and
// acquires the back buffer. Also the handle that posts into the window thread's
// event loop. Both are used by the render thread only (the proxy may be cloned
// to any thread).

#include <any>
#include <cstdint>
#include <memory>
#include <optional>

#include "tavik_foundation/channel.hpp"
#include "tavik_render_loop/messages.hpp"

namespace tavik_render_loop {

inline constexpr std::string_view kEventSourceLogTarget = "tavik_render_loop::v2::event_source";

// Posts one message into the event loop's user-event queue and wakes the loop.
class WindowThreadProxy {
 public:
  WindowThreadProxy(tavik_foundation::Sender<RenderLoopMessage> sender, std::uint32_t wake_event)
      : sender_(std::move(sender)), wake_event_(wake_event) {}
  // False when the event loop has ended; the message is dropped.
  bool post(RenderLoopMessage message) const;

 private:
  tavik_foundation::Sender<RenderLoopMessage> sender_;
  std::uint32_t wake_event_;
};

using WindowCommand = std::any;

// The render thread's way to send window commands; each send wakes the window
// thread with `ProvideInput`.
class WindowCommandSender {
 public:
  WindowCommandSender(tavik_foundation::Sender<WindowCommand> commands, WindowThreadProxy proxy)
      : commands_(std::move(commands)), proxy_(std::move(proxy)) {}
  // Closes the command channel, then wakes the window thread so it notices.
  ~WindowCommandSender();
  WindowCommandSender(WindowCommandSender&& other) noexcept;
  WindowCommandSender& operator=(WindowCommandSender&&) = delete;
  WindowCommandSender(const WindowCommandSender&) = delete;
  WindowCommandSender& operator=(const WindowCommandSender&) = delete;

  bool send(WindowCommand command) const;
  bool provide_input() const { return proxy_ && proxy_->post(message::ProvideInput{}); }

 private:
  std::optional<tavik_foundation::Sender<WindowCommand>> commands_;
  std::optional<WindowThreadProxy> proxy_;
};

struct RenderFrame {
  WindowSnapshot snapshot;
  RenderLoopSwapchain* swapchain = nullptr;
  std::shared_ptr<tavik_render_backend_api::SwapchainSync> sync;
  std::uint32_t back_buffer_index = 0;
};

class EventReceiver {
 public:
  EventReceiver(WindowThreadProxy proxy, tavik_foundation::Receiver<RenderThreadReply> replies)
      : proxy_(std::move(proxy)), replies_(std::move(replies)) {}
  // Posts one last `ProvideInput`, so the window thread notices the render
  // thread is gone.
  ~EventReceiver();
  EventReceiver(EventReceiver&& other) noexcept;
  EventReceiver& operator=(EventReceiver&&) = delete;
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;

  // The next frame, or nothing once the window thread can no longer be reached.
  std::optional<RenderFrame> receive(const DeviceHandle& device, const QueueHandle& queue);
  // After presenting: whether the present said the swapchain must be recreated.
  void done(bool out_of_date);

 private:
  std::optional<WindowThreadProxy> proxy_;
  std::optional<tavik_foundation::Receiver<RenderThreadReply>> replies_;
  std::unique_ptr<RenderLoopSwapchain> swapchain_;
  std::shared_ptr<tavik_render_backend_api::SwapchainSync> sync_;
  SwapchainCreateDesc desc_;
  bool out_of_date_ = false;
  bool warned_unrequested_ = false;
};

}  // namespace tavik_render_loop
