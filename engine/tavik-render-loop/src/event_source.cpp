/*
 * Runs the render thread's side of each frame as a conversation with the window thread. A posted
 * message goes into the channel and, with an SDL loop, wakes it; the answers come back through
 * `replies_`, on which `receive` blocks. An undisturbed frame asks for the swapchain, then for the
 * snapshot, and ends by acquiring an image; `done` carries the result of the present into the next
 * `receive`. The swapchain, its sync object and its description are kept between frames.
 */
#include "tavik_render_loop/event_source.hpp"

#include <SDL2/SDL.h>

#include <chrono>
#include <thread>
#include <utility>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_render_loop {

namespace {
constexpr std::chrono::microseconds kSlotPollInterval{100};
}  // namespace

bool WindowThreadProxy::post(RenderLoopMessage message) const {
  // Queued before the wake event is pushed, so the loop finds the message when it wakes.
  if (!sender_.send(std::move(message))) return false;
  if (wake_event_ != 0) {
    SDL_Event event{};
    event.type = wake_event_;
    SDL_PushEvent(&event);
  }
  return true;
}

// A moved-from optional still counts as holding a value, so `std::exchange` empties the source;
// otherwise the destructor of the old object would post as well.
WindowCommandSender::WindowCommandSender(WindowCommandSender&& other) noexcept
    : commands_(std::exchange(other.commands_, std::nullopt)), proxy_(std::exchange(other.proxy_, std::nullopt)) {}

WindowCommandSender::~WindowCommandSender() {
  // Reset by hand because members are destroyed only after this body: the wake-up would otherwise
  // go out while the channel is still open.
  commands_.reset();
  if (proxy_) proxy_->post(message::ProvideInput{});
}

bool WindowCommandSender::send(WindowCommand command) const {
  if (!commands_ || !commands_->send(std::move(command))) return false;
  return provide_input();
}

EventReceiver::EventReceiver(EventReceiver&& other) noexcept
    : proxy_(std::exchange(other.proxy_, std::nullopt)),
      replies_(std::exchange(other.replies_, std::nullopt)),
      swapchain_(std::move(other.swapchain_)),
      sync_(std::move(other.sync_)),
      desc_(other.desc_),
      out_of_date_(other.out_of_date_),
      warned_unrequested_(other.warned_unrequested_) {}

EventReceiver::~EventReceiver() {
  if (proxy_) proxy_->post(message::ProvideInput{});
}

void EventReceiver::done(bool out_of_date) {
  if (!swapchain_) tavik_panic("Called Done before any rendering started");
  // Sticky until `receive` handles it, so a later false does not cancel an earlier true.
  out_of_date_ = out_of_date_ || out_of_date;
}

std::optional<RenderFrame> EventReceiver::receive(const DeviceHandle& device, const QueueHandle& queue) {
  TAVIK_CPU_MARKER("tavik_render_loop::v2::event_source::EventReceiver::receive");
  if (swapchain_ && sync_) {
    TAVIK_CPU_MARKER("SwapchainSync next_frame_ready wait");
    sync_->advance();
    // The slot frees when the GPU finishes the frame that used it last, which
    // on a slow device is seconds away: the thread sleeps between looks
    // instead of spinning a core the driver may need.
    while (!sync_->is_slot_free()) std::this_thread::sleep_for(kSlotPollInterval);
  }
  if (!proxy_->post(message::RequestSwapchain{device, queue})) return std::nullopt;

  bool snapshot_requested = false;
  bool frame_marked = false;
  while (true) {
    auto received = replies_->recv();
    if (!received) return std::nullopt;
    RenderThreadReply reply = std::move(*received);
    if (std::holds_alternative<reply::DropSwapchain>(reply)) {
      // Released before `SwapchainDropped` is posted, so the window thread hears of the drop only
      // once this thread has let go. The snapshot must then be requested again, after the next
      // swapchain.
      swapchain_.reset();
      sync_.reset();
      if (!proxy_->post(message::SwapchainDropped{device, queue})) return std::nullopt;
      snapshot_requested = false;
      continue;
    }
    if (auto* current = std::get_if<reply::CurrentSwapchain>(&reply)) {
      if (snapshot_requested && !warned_unrequested_) {
        warned_unrequested_ = true;
        TAVIK_WARN(kEventSourceLogTarget,
                   "Render thread received an unrequested CurrentSwapchain while awaiting a Snapshot reply, the main "
                   "thread broke the request/reply protocol");
      }
      // Marks the frame once per call, even when several `CurrentSwapchain` replies arrive before
      // the snapshot.
      if (!frame_marked) tavik_cpu_marker::cpu_marker::new_frame();
      {
        TAVIK_CPU_MARKER("Receive SwapchainCreateDesc");
        if (!current->new_swapchain) {
          if (!swapchain_) tavik_panic("invalid state, expected a new swapchain");
          // With 1280×720 in `desc_`, a reply of 1920×1080 resizes; an identical description does
          // so only after an out-of-date present.
          if (current->desc != desc_ || out_of_date_) {
            TAVIK_CPU_MARKER("Recreate swapchain");
            swapchain_->resize(*device, current->desc.width, current->desc.height);
          }
        } else {
          if (swapchain_) tavik_panic("invalid state: expected a DropSwapchain first");
          swapchain_ = std::move(current->new_swapchain);
          sync_ = device->create_swapchain_sync(swapchain_->back_buffer_count());
        }
      }
      // A further `CurrentSwapchain` posts no second request, since the first snapshot is still
      // owed.
      if (!snapshot_requested) {
        if (!proxy_->post(message::RequestSnapshot{})) return std::nullopt;
        snapshot_requested = true;
      }
      // Updated only after the comparison above has used the old value; the retry after a failed
      // acquire takes its size from here.
      desc_ = current->desc;
      out_of_date_ = false;
      frame_marked = true;
      continue;
    }
    auto& snapshot = std::get<reply::CurrentSnapshot>(reply);
    if (!snapshot_requested) {
      if (!warned_unrequested_) {
        warned_unrequested_ = true;
        TAVIK_WARN(kEventSourceLogTarget,
                   "Render thread received an unrequested CurrentSnapshot while awaiting a Swapchain reply, the main "
                   "thread broke the request/reply protocol");
      }
      continue;
    }
    TAVIK_CPU_MARKER("Receive Render - Acquire next image");
    if (!swapchain_) tavik_panic("Snapshot before Swapchain");
    std::optional<std::uint32_t> index = swapchain_->acquire_next_image(*sync_);
    if (!index) {
      TAVIK_CPU_MARKER("Recreate swapchain for acquire");
      swapchain_->resize(*device, desc_.width, desc_.height);
      index = swapchain_->acquire_next_image(*sync_);
      if (!index) tavik_panic("Swapchain still out of date after just recreating it...");
    }
    // The raw swapchain pointer holds until a later `receive` drops the swapchain or the receiver
    // is destroyed, while `sync` is shared with the frame.
    return RenderFrame{std::move(snapshot.snapshot), swapchain_.get(), sync_, *index};
  }
}

}  // namespace tavik_render_loop
