#pragma once
// The Vulkan `SwapchainSync`: the semaphores and fences that let up to
// MAX_FRAME_LATENCY frames be in flight. Per frame slot an image semaphore
// (signalled by acquisition, waited by the frame's submission) and a submit
// fence (signalled by the submission); per swapchain image a present semaphore
// (signalled by the submission, waited by presentation). Acquire, submit and
// present of one frame run on the render thread in that order; the frame
// counter is atomic and the acquired-image table has its own lock.

#include <tavik_render_backend_api/gpu_objects.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fence.hpp"
#include "vk_result.hpp"

namespace tavik_render_backend_vulkan {

using tavik_render_backend_api::MAX_FRAME_LATENCY;

class SwapchainSync final : public tavik_render_backend_api::SwapchainSync {
 public:
  // Ends the program with fewer present images than frame slots.
  SwapchainSync(std::shared_ptr<const DeviceFunctions> device,
                std::shared_ptr<DeviceRemovalHandler> device_removal_handler, std::uint64_t present_image_count);

  std::string debug_text() const override;
  void advance() override { frame_counter_.advance(); }
  // Whether the submission made MAX_FRAME_LATENCY frames ago in this slot has finished.
  bool is_slot_free() const override;
  tavik_render_backend_api::FrameSlot frame_slot() const override { return frame_counter_.frame_slot(); }

  VkSemaphore image_semaphore(std::uint64_t slot) const { return image_semaphores_.at(slot)->handle(); }
  // The present semaphore of the image acquired for `slot`.
  VkSemaphore present_semaphore(std::uint64_t slot) const;
  const std::shared_ptr<Fence>& submit_fence(std::uint64_t slot) const { return submit_fences_.at(slot); }
  void set_acquired_image(std::uint64_t slot, std::uint32_t image_index);
  std::uint32_t acquired_image(std::uint64_t slot) const;
  std::size_t present_semaphore_count() const { return present_semaphores_.size(); }

 private:
  std::vector<std::shared_ptr<BinarySemaphore>> image_semaphores_;
  std::vector<std::shared_ptr<BinarySemaphore>> present_semaphores_;
  std::vector<std::shared_ptr<Fence>> submit_fences_;
  std::shared_ptr<const DeviceFunctions> device_;
  std::shared_ptr<DeviceRemovalHandler> device_removal_handler_;
  tavik_render_backend_api::FrameCounter frame_counter_;
  mutable std::mutex acquired_mutex_;
  std::array<std::uint32_t, MAX_FRAME_LATENCY> acquired_images_{};  // guarded by acquired_mutex_
};

}  // namespace tavik_render_backend_vulkan
