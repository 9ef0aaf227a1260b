#pragma once
// The Vulkan back end's `Fence`: a timeline semaphore and the last signal
// value handed out for it. The device's fence operation, each queue (its
// submission timeline) and the swapchain synchronisation make them; whoever
// submits a signal raises the value by one, atomically. Shared between threads
// (std::shared_ptr); no lock is taken, since Vulkan allows concurrent waits and
// counter queries on one timeline semaphore. Every failing semaphore call ends
// the program after the device-removal report.

#include <tavik_render_backend_api/gpu_objects.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vk_result.hpp"
#include "vulkan_functions.hpp"

namespace tavik_render_backend_vulkan {

class Fence final : public tavik_render_backend_api::Fence {
 public:
  // A timeline semaphore at 0; the name is not given to Vulkan.
  Fence(std::string_view name, std::shared_ptr<const DeviceFunctions> device,
        std::shared_ptr<DeviceRemovalHandler> device_removal_handler);
  ~Fence() override;
  Fence(const Fence&) = delete;
  Fence& operator=(const Fence&) = delete;

  std::string debug_text() const override;
  // The semaphore's counter.
  std::uint64_t completed_value() const override;
  // Blocks until the counter reaches the value handed out last (read at the call).
  void wait() override;

  // True when the counter has reached `value`; never blocks.
  bool poll(std::uint64_t value) const;
  // The last signal value handed out.
  std::uint64_t value() const { return value_.load(std::memory_order_acquire); }
  // Hands out the next signal value; returns the previous one.
  std::uint64_t advance() { return value_.fetch_add(1, std::memory_order_acq_rel); }
  VkSemaphore semaphore() const { return semaphore_; }

 private:
  VkResult wait_for(std::uint64_t value, std::uint64_t timeout) const;

  std::shared_ptr<const DeviceFunctions> device_;
  std::shared_ptr<DeviceRemovalHandler> device_removal_handler_;
  VkSemaphore semaphore_ = VK_NULL_HANDLE;
  std::atomic<std::uint64_t> value_{0};
};

// A plain (binary) semaphore, for presentation; destroyed with the object.
class BinarySemaphore {
 public:
  // Reports to the handler only when the device is lost, then stops with
  // "Semaphore creation failed: <result>".
  BinarySemaphore(std::shared_ptr<const DeviceFunctions> device, DeviceRemovalHandler& device_removal_handler);
  ~BinarySemaphore();
  BinarySemaphore(const BinarySemaphore&) = delete;
  BinarySemaphore& operator=(const BinarySemaphore&) = delete;
  VkSemaphore handle() const { return semaphore_; }

 private:
  std::shared_ptr<const DeviceFunctions> device_;
  VkSemaphore semaphore_ = VK_NULL_HANDLE;
};

}  // namespace tavik_render_backend_vulkan
