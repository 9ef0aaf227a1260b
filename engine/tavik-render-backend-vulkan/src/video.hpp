#pragma once
// H.264 video decode on Vulkan: the capability query for a decode profile and
// `VideoSession`, which owns a Vulkan video session with its memory, its
// session parameters (the stream's SPS and PPS) and the decoded-picture buffer
// (one two-plane 4:2:0 image layer and view per DPB slot). Made by the `Device`;
// decode recording reads the session. Everything but the parameters object is
// immutable after creation; that one is read and replaced under its own lock.

#include <tavik_render_backend_api/gpu_objects.hpp>
#include <tavik_render_backend_api/video_decode_records.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

namespace api = tavik_render_backend_api;

// What video code reads of the device. `get_video_capabilities` is null and
// `video_queue_functions` false when the video extensions are not enabled.
struct VideoDeviceContext {
  std::shared_ptr<const DeviceFunctions> device;
  PFN_vkGetPhysicalDeviceVideoCapabilitiesKHR get_video_capabilities = nullptr;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory_properties{};
  bool video_queue_functions = false;
  std::optional<std::uint32_t> decode_queue_family;  // none without a video decode queue
};

// The decode profile every call is made with; `codec_profile` picks the
// standard profile indicator (66, 77 or 100).
struct VulkanVideoProfile {
  explicit VulkanVideoProfile(api::H264Profile profile);
  VulkanVideoProfile(const VulkanVideoProfile&) = delete;
  VulkanVideoProfile& operator=(const VulkanVideoProfile&) = delete;

  VkVideoDecodeH264ProfileInfoKHR h264{};
  VkVideoProfileInfoKHR profile{};  // chained to `h264`
};

// Nothing without the capability query, for profiles other than 8-bit 4:2:0,
// and when the query fails.
std::optional<api::VideoDecodeCapabilities> video_decode_capabilities(const VideoDeviceContext& context,
                                                                      const api::VideoProfile& profile);

// The lowest type allowed by `type_bits` that is device-local, else the lowest
// allowed type of any kind; none when no type is allowed.
std::optional<std::uint32_t> video_memory_type(const VkPhysicalDeviceMemoryProperties& properties,
                                               std::uint32_t type_bits);

class VideoSession final : public api::VideoSession {
 public:
  // Nothing (and no log) without the video functions, a decode queue, the
  // capabilities or a session; a later failure ends the program.
  static std::unique_ptr<VideoSession> create(const VideoDeviceContext& context, const api::VideoCreateDesc& desc);
  ~VideoSession() override;
  VideoSession(const VideoSession&) = delete;
  VideoSession& operator=(const VideoSession&) = delete;

  std::string debug_text() const override;
  const api::VideoCreateDesc& desc() const override { return desc_; }
  // Builds the new parameters object before taking the lock, so recording
  // threads wait only for the swap.
  void update_parameters(const api::VideoSessionParameters& parameters) override;

  VkVideoSessionKHR handle() const { return session_; }
  VkVideoSessionParametersKHR parameters() const;
  VkExtent2D coded_extent() const { return coded_extent_; }
  std::uint64_t bitstream_size_alignment() const { return bitstream_size_alignment_; }
  VkImage dpb_image() const { return dpb_image_; }
  std::uint32_t dpb_slot_count() const { return static_cast<std::uint32_t>(dpb_views_.size()); }
  // Slot `slot` at `extent`; a slot outside the DPB ends the program.
  VkVideoPictureResourceInfoKHR picture_resource(std::uint32_t slot, VkExtent2D extent) const;

 private:
  VideoSession(const VideoDeviceContext& context, const api::VideoCreateDesc& desc);
  VkVideoSessionParametersKHR create_parameters(const api::VideoSessionParameters& parameters) const;
  const DeviceFunctions& vk() const { return *device_; }

  std::shared_ptr<const DeviceFunctions> device_;
  api::VideoCreateDesc desc_;
  VkVideoSessionKHR session_ = VK_NULL_HANDLE;
  std::vector<VkDeviceMemory> session_memory_;
  mutable std::mutex parameters_mutex_;
  VkVideoSessionParametersKHR parameters_ = VK_NULL_HANDLE;
  std::uint64_t bitstream_size_alignment_ = 1;
  VkExtent2D coded_extent_{};
  VkImage dpb_image_ = VK_NULL_HANDLE;
  VkDeviceMemory dpb_memory_ = VK_NULL_HANDLE;
  std::vector<VkImageView> dpb_views_;
};

}  // namespace tavik_render_backend_vulkan
