#pragma once
// The window thread's half of the swapchain request/reply protocol: from the
// window's lifecycle (resume, suspend, resize) and the render thread's requests
// it decides whether to create a swapchain, confirm the current one, tell the
// render thread to drop its own, answer a snapshot request, or hold the request
// back. A pure state machine (no window, no channel): each transition answers
// the reply to send. Used on the window thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/queue.hpp"

namespace tavik_render_loop {

inline constexpr std::string_view kProtocolLogTarget = "tavik_render_loop::v2::swapchain_protocol";
inline constexpr std::string_view kLoopLogTarget = "tavik_render_loop::v2";

using DeviceHandle = std::shared_ptr<tavik_render_backend_api::Device>;
using QueueHandle = std::shared_ptr<tavik_render_backend_api::Queue>;

// What the render loop hands to swapchain creation; `swapchain_mode` and
// `swapchain_flag` are carried from the window description to the device.
struct SwapchainCreateDesc {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t swapchain_mode = 0;
  bool swapchain_flag = false;
  bool operator==(const SwapchainCreateDesc&) const = default;
};

enum class PendingRequest : std::uint8_t { Swapchain = 0, Snapshot = 1, None = 2 };
enum class ReplyKind : std::uint8_t {
  CreateSwapchain = 0,
  CurrentSwapchain = 1,
  Snapshot = 2,
  DropSwapchain = 3,
  None = 255
};

std::string_view pending_request_name(PendingRequest request);

struct SwapchainRecord {
  DeviceHandle device;
  QueueHandle queue;
  SwapchainCreateDesc desc;
};

class SwapchainProtocol {
 public:
  ReplyKind resume();
  ReplyKind suspend();
  ReplyKind resize(std::uint32_t width, std::uint32_t height);
  ReplyKind request_snapshot();
  ReplyKind request_swapchain(DeviceHandle device, QueueHandle queue);
  ReplyKind swapchain_dropped(DeviceHandle device, QueueHandle queue);

  // For carrying out a `CreateSwapchain`: the handles the swapchain is made with.
  std::optional<std::pair<DeviceHandle, QueueHandle>> take_pending_device();
  void set_record(SwapchainRecord record) { record_ = std::move(record); }
  void clear_record() { record_.reset(); }
  const std::optional<SwapchainRecord>& record() const { return record_; }

  bool active() const { return active_; }
  bool minimized() const { return minimized_; }
  bool drop_pending() const { return drop_pending_; }
  bool swapchain_created() const { return swapchain_created_; }
  PendingRequest pending_request() const { return pending_request_; }

 private:
  ReplyKind resolve();
  ReplyKind resolve_swapchain_request();
  ReplyKind drop();

  std::optional<SwapchainRecord> record_;
  DeviceHandle pending_device_;
  QueueHandle pending_queue_;
  bool active_ = false;
  bool swapchain_created_ = false;
  bool drop_pending_ = false;
  bool minimized_ = false;
  PendingRequest pending_request_ = PendingRequest::None;
};

}  // namespace tavik_render_loop
