#pragma once
// The Vulkan `VideoCommandBuffer`: records the packets of a `VideoCommandEncoder`
// (H.264 frame decodes into the session's DPB with a copy of each decoded
// slot into its output texture, and session resets) into a command buffer of
// the video decode queue. Encoders handed back are kept, with the sessions,
// buffers and textures their packets name, until the command buffer is
// dropped. One owner, the recording thread; no locks of its own (a session's
// parameters handle is read under the session's lock).

#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/video_encoder.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "barriers.hpp"
#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

namespace api = tavik_render_backend_api;

inline constexpr std::string_view kVideoQueueMissingMessage = "video device loader present when decoding";
inline constexpr std::string_view kVideoDecodeMissingMessage = "video decode device loader present when decoding";

struct VideoCommandBufferCreateInfo {
  std::shared_ptr<const DeviceFunctions> device;
  VkCommandBuffer command_buffer = VK_NULL_HANDLE;
  bool video_queue_functions = false;   // VK_KHR_video_queue entry points loaded
  bool video_decode_functions = false;  // vkCmdDecodeVideoKHR loaded
};

class VideoCommandBuffer final : public api::VideoCommandBuffer {
 public:
  explicit VideoCommandBuffer(VideoCommandBufferCreateInfo info);

  std::string debug_text() const override;
  std::unique_ptr<api::VideoCommandEncoder> begin_video() override;
  void end_video(std::unique_ptr<api::VideoCommandEncoder> encoder) override;

  VkCommandBuffer handle() const { return command_buffer_; }
  std::size_t keep_alive_count() const { return keep_alive_.size(); }

 private:
  void reset_session(const api::video_packet::ResetSession& packet);
  void decode_frame(const api::VideoDecodeFrameDesc& frame);
  void flush() { flush_barriers(vk(), command_buffer_, pending_, true); }
  const DeviceFunctions& vk() const { return *device_; }

  std::shared_ptr<const DeviceFunctions> device_;
  VkCommandBuffer command_buffer_ = VK_NULL_HANDLE;
  bool video_queue_functions_ = false;
  bool video_decode_functions_ = false;
  PendingBarriers pending_;
  std::vector<std::unique_ptr<api::BackendObject>> keep_alive_;
};

}  // namespace tavik_render_backend_vulkan
