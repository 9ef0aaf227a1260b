/*
 * Creates, queries, waits on and destroys the Vulkan semaphores behind Fence and BinarySemaphore.
 * Blocking waits and polls share one helper and differ only in their time-out and in how they
 * treat its result. Failures go to fail_vulkan_call, which does not return.
 */
#include "fence.hpp"

#include <fmt/format.h>

#include <limits>

namespace tavik_render_backend_vulkan {

Fence::Fence(std::string_view, std::shared_ptr<const DeviceFunctions> device,
             std::shared_ptr<DeviceRemovalHandler> device_removal_handler)
    : device_(std::move(device)), device_removal_handler_(std::move(device_removal_handler)) {
  // Without this chained record Vulkan would create a binary semaphore, which has no counter to
  // query. The start of 0 matches value_, so wait() on an unused fence returns at once.
  const VkSemaphoreTypeCreateInfo type_info{
      .sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO,
      .pNext = nullptr,
      .semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE,
      .initialValue = 0,
  };
  const VkSemaphoreCreateInfo info{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, .pNext = &type_info, .flags = 0};
  // Uses the member device_, since the parameter was moved from and is now empty.
  const VkResult result = device_->vkCreateSemaphore(device_->device, &info, nullptr, &semaphore_);
  if (result != VK_SUCCESS) {
    fail_vulkan_call(*device_removal_handler_, result, "Create timeline semaphore failed: ");
  }
}

// Does not wait: submissions that use the semaphore must have finished first.
Fence::~Fence() { device_->vkDestroySemaphore(device_->device, semaphore_, nullptr); }

std::string Fence::debug_text() const {
  return fmt::format("Vulkan queue submit fence. Timeline semaphore handle {:#x}",
                     reinterpret_cast<std::uint64_t>(semaphore_));
}

std::uint64_t Fence::completed_value() const {
  std::uint64_t counter = 0;
  const VkResult result = device_->vkGetSemaphoreCounterValue(device_->device, semaphore_, &counter);
  if (result != VK_SUCCESS) {
    fail_vulkan_call(*device_removal_handler_, result, "Polling Gpu timeline semaphore completed value failed: ");
  }
  return counter;
}

VkResult Fence::wait_for(std::uint64_t value, std::uint64_t timeout) const {
  const VkSemaphoreWaitInfo info{
      .sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO,
      .pNext = nullptr,
      .flags = 0,
      .semaphoreCount = 1,
      .pSemaphores = &semaphore_,
      .pValues = &value,
  };
  return device_->vkWaitSemaphores(device_->device, &info, timeout);
}

void Fence::wait() {
  // With the largest time-out, any result other than success counts as a failure.
  const VkResult result = wait_for(value(), std::numeric_limits<std::uint64_t>::max());
  if (result != VK_SUCCESS) fail_vulkan_call(*device_removal_handler_, result, "Wait for timeline semaphore failed: ");
}

bool Fence::poll(std::uint64_t value) const {
  // A zero time-out only tests the counter: at 5, poll(5) is true and poll(6) is false.
  const VkResult result = wait_for(value, 0);
  if (result == VK_SUCCESS) return true;
  // VK_TIMEOUT means not reached yet, so it must be handled before the failure call.
  if (result == VK_TIMEOUT) return false;
  fail_vulkan_call(*device_removal_handler_, result, "Polling timeline semaphore status failed: ");
}

BinarySemaphore::BinarySemaphore(std::shared_ptr<const DeviceFunctions> device,
                                 DeviceRemovalHandler& device_removal_handler)
    : device_(std::move(device)) {
  // A null pNext selects the default type, binary.
  const VkSemaphoreCreateInfo info{.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, .pNext = nullptr, .flags = 0};
  const VkResult result = device_->vkCreateSemaphore(device_->device, &info, nullptr, &semaphore_);
  if (result != VK_SUCCESS) {
    fail_vulkan_call(device_removal_handler, result, "Semaphore creation failed: ", RemovalReport::OnlyOnDeviceLost);
  }
}

BinarySemaphore::~BinarySemaphore() { device_->vkDestroySemaphore(device_->device, semaphore_, nullptr); }

}  // namespace tavik_render_backend_vulkan
