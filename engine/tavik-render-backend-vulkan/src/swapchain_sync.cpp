/*
 * Builds the semaphores and fences that pace frames and tells whether the current frame slot can
 * be reused. Image semaphores and submit fences are indexed by slot, present semaphores by
 * swapchain image. `set_acquired_image` stores which image a slot got, and `present_semaphore`
 * uses that entry to cross from slot to image, so the index must be stored first.
 */
#include "swapchain_sync.hpp"

#include <fmt/format.h>
#include <tavik_foundation/panic.hpp>

namespace tavik_render_backend_vulkan {

SwapchainSync::SwapchainSync(std::shared_ptr<const DeviceFunctions> device,
                             std::shared_ptr<DeviceRemovalHandler> device_removal_handler,
                             std::uint64_t present_image_count)
    : device_(std::move(device)), device_removal_handler_(std::move(device_removal_handler)) {
  for (std::uint64_t slot = 0; slot < MAX_FRAME_LATENCY; ++slot) {
    image_semaphores_.push_back(std::make_shared<BinarySemaphore>(device_, *device_removal_handler_));
  }
  TAVIK_ASSERT(present_image_count >= MAX_FRAME_LATENCY,
               "assertion failed: present_images >= MAX_FRAME_LATENCY as usize");
  // One per image and not per slot: a present gives no fence to tell when its wait is over, so the
  // semaphore is tied to the image, which must be acquired again before its next use.
  for (std::uint64_t image = 0; image < present_image_count; ++image) {
    present_semaphores_.push_back(std::make_shared<BinarySemaphore>(device_, *device_removal_handler_));
  }
  for (std::uint64_t slot = 0; slot < MAX_FRAME_LATENCY; ++slot) {
    submit_fences_.push_back(
        std::make_shared<Fence>("SwapchainSync queue submit fence", device_, device_removal_handler_));
  }
}

std::string SwapchainSync::debug_text() const { return fmt::format("Vulkan SwapchainSync @ {}", fmt::ptr(this)); }

bool SwapchainSync::is_slot_free() const {
  const Fence& fence = *submit_fences_[frame_slot().slot];
  const VkSemaphore semaphore = fence.semaphore();
  const std::uint64_t value = fence.value();
  const VkSemaphoreWaitInfo info{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO,
                                 .pNext = nullptr,
                                 .flags = 0,
                                 .semaphoreCount = 1,
                                 .pSemaphores = &semaphore,
                                 .pValues = &value};
  // The timeout of 0 makes this a poll: success means the semaphore has reached `value`,
  // VK_TIMEOUT that it has not yet.
  const VkResult result = device_->vkWaitSemaphores(device_->device, &info, 0);
  if (result == VK_SUCCESS) return true;
  if (result == VK_TIMEOUT) return false;
  fail_vulkan_call(*device_removal_handler_, result, "Polling timeline semaphore status failed: ");
}

// If slot 1 acquired image 2, this returns present semaphore 2.
VkSemaphore SwapchainSync::present_semaphore(std::uint64_t slot) const {
  const std::uint32_t image = acquired_image(slot);
  if (image >= present_semaphores_.size()) {
    tavik_foundation::panic_index_out_of_bounds(image, present_semaphores_.size());
  }
  return present_semaphores_[image]->handle();
}

void SwapchainSync::set_acquired_image(std::uint64_t slot, std::uint32_t image_index) {
  std::lock_guard lock(acquired_mutex_);
  acquired_images_.at(slot) = image_index;
}

std::uint32_t SwapchainSync::acquired_image(std::uint64_t slot) const {
  std::lock_guard lock(acquired_mutex_);
  // Entries start at 0, so a slot that was never set reads as image 0.
  return acquired_images_.at(slot);
}

}  // namespace tavik_render_backend_vulkan
