/*
 * Decides what the window thread answers to the render thread, without sending anything itself:
 * each event returns a ReplyKind that the caller must carry out. A request arriving while the loop
 * is suspended or minimized is held and answered by a later resume or resize. Dropping a swapchain
 * is a handshake: after DropSwapchain is returned, requests go unanswered until swapchain_dropped
 * reports back.
 */
#include "tavik_render_loop/swapchain_protocol.hpp"

#include "tavik_foundation/log.hpp"

namespace tavik_render_loop {

std::string_view pending_request_name(PendingRequest request) {
  switch (request) {
    case PendingRequest::Swapchain: return "Swapchain";
    case PendingRequest::Snapshot: return "Snapshot";
    case PendingRequest::None: return "None";
  }
  return "None";
}

ReplyKind SwapchainProtocol::resolve_swapchain_request() {
  if (swapchain_created_) return ReplyKind::CurrentSwapchain;
  // Set before the swapchain exists, so the caller must create it and store the record before the
  // next request is answered with CurrentSwapchain.
  swapchain_created_ = true;
  return ReplyKind::CreateSwapchain;
}

ReplyKind SwapchainProtocol::resolve() {
  // Returning before the request is cleared is what keeps it. A snapshot asked for at size 0 by 0
  // stays pending, and resize(800, 600) then returns Snapshot.
  if (!active_ || minimized_) return ReplyKind::None;
  const PendingRequest request = pending_request_;
  pending_request_ = PendingRequest::None;
  switch (request) {
    case PendingRequest::None: return ReplyKind::None;
    case PendingRequest::Snapshot: return ReplyKind::Snapshot;
    case PendingRequest::Swapchain: return resolve_swapchain_request();
  }
  return ReplyKind::None;
}

ReplyKind SwapchainProtocol::drop() {
  swapchain_created_ = false;
  drop_pending_ = true;
  // The held request can go because swapchain_dropped files a Swapchain request of its own.
  pending_request_ = PendingRequest::None;
  return ReplyKind::DropSwapchain;
}

ReplyKind SwapchainProtocol::resume() {
  if (active_) return ReplyKind::None;
  active_ = true;
  if (minimized_) return ReplyKind::None;
  return resolve();
}

ReplyKind SwapchainProtocol::suspend() {
  active_ = false;
  if (swapchain_created_) return drop();
  return ReplyKind::None;
}

ReplyKind SwapchainProtocol::resize(std::uint32_t width, std::uint32_t height) {
  // No swapchain is made here; the new size travels in the record that the next CurrentSwapchain
  // reply carries.
  if (record_) {
    record_->desc.width = width;
    record_->desc.height = height;
  }
  minimized_ = width == 0 || height == 0;
  if (minimized_ || !active_) return ReplyKind::None;
  return resolve();
}

ReplyKind SwapchainProtocol::request_snapshot() {
  if (drop_pending_) return ReplyKind::None;
  if (pending_request_ != PendingRequest::None) {
    TAVIK_WARN(kProtocolLogTarget, "Render thread sent Snapshot request while {} is pending",
               pending_request_name(pending_request_));
  }
  pending_request_ = PendingRequest::Snapshot;
  if (active_ && !minimized_) {
    pending_request_ = PendingRequest::None;
    return ReplyKind::Snapshot;
  }
  return ReplyKind::None;
}

ReplyKind SwapchainProtocol::request_swapchain(DeviceHandle device, QueueHandle queue) {
  if (record_ && (record_->device != device || record_->queue != queue)) {
    TAVIK_INFO(kLoopLogTarget, "Detected different device or queue, creating a new swapchain.");
    // These handles are not stored; the render thread passes a device and queue again with
    // swapchain_dropped.
    if (!drop_pending_ && swapchain_created_) return drop();
  }
  if (!record_) {
    pending_device_ = std::move(device);
    pending_queue_ = std::move(queue);
  }
  if (drop_pending_) return ReplyKind::None;
  if (pending_request_ != PendingRequest::None) {
    TAVIK_WARN(kProtocolLogTarget, "Render thread sent Swapchain request while {} is pending",
               pending_request_name(pending_request_));
  }
  pending_request_ = PendingRequest::Swapchain;
  if (!active_ || minimized_) return ReplyKind::None;
  pending_request_ = PendingRequest::None;
  return resolve_swapchain_request();
}

ReplyKind SwapchainProtocol::swapchain_dropped(DeviceHandle device, QueueHandle queue) {
  pending_device_ = std::move(device);
  pending_queue_ = std::move(queue);
  drop_pending_ = false;
  // The acknowledgement doubles as a new request. Since drop() cleared swapchain_created_, it
  // resolves to CreateSwapchain, now or after resuming.
  pending_request_ = PendingRequest::Swapchain;
  if (!active_ || minimized_) return ReplyKind::None;
  pending_request_ = PendingRequest::None;
  return resolve_swapchain_request();
}

std::optional<std::pair<DeviceHandle, QueueHandle>> SwapchainProtocol::take_pending_device() {
  // Both handles or nothing; taking them empties the store, so a second call without a new request
  // gives nullopt.
  if (!pending_device_ || !pending_queue_) return std::nullopt;
  auto handles = std::pair{std::move(pending_device_), std::move(pending_queue_)};
  pending_device_.reset();
  pending_queue_.reset();
  return handles;
}

}  // namespace tavik_render_loop
