/*
 * Pairs a Direct3D 12 fence with an atomic counter of the highest value signalled or waited for
 * through this object. Signals and queue waits advance the counter, and the CPU waits by spinning
 * until the fence reaches a value. Each poll also detects a removed device, so a wait panics then
 * instead of taking the all-ones value for completion.
 */
#include "fence.hpp"

#include <tavik_foundation/panic.hpp>

#include <limits>

namespace tavik_render_backend_dx12 {

Fence::Fence(ID3D12Device* device, std::shared_ptr<DeviceRemovalHandler> device_removal_handler)
    : device_removal_handler_(std::move(device_removal_handler)) {
  check(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, fence_.put()), "Fence creation: {}",
        device_removal_handler_.get());
}

std::string Fence::debug_text() const {
  return fmt::format("Fence {{ fence: {}, fence_value: {}, device_removal_handler: {} }}",
                     static_cast<const void*>(fence_.get()), fence_value(), device_removal_handler_->debug_text());
}

std::uint64_t Fence::completed_value() const {
  const std::uint64_t completed = fence_->GetCompletedValue();
  if (completed != std::numeric_limits<std::uint64_t>::max()) return completed;
  // All ones is also what a removed device reports.
  ComPtr<ID3D12Device> device;
  if (FAILED(fence_->GetDevice(IID_ID3D12Device, device.put()))) tavik_panic("A fence always belongs to a device");
  if (!device) tavik_panic("`GetDevice()` succeeded without returning a device");
  const HRESULT reason = device->GetDeviceRemovedReason();
  // If the device is still present, all ones is the fence's real value and is returned as such.
  if (FAILED(reason)) {
    device_removal_handler_->on_device_removed();
    tavik_panic(fmt::format("Device removed while waiting on a fence: {}", hresult_text(reason)));
  }
  return completed;
}

// Takes the counter once, so signals made during the wait are not waited for.
void Fence::wait() { busy_wait(fence_value()); }

// Spins without a timeout, so something must signal `value` or higher. The result may exceed
// `value`.
std::uint64_t Fence::busy_wait(std::uint64_t value) const {
  std::uint64_t completed = completed_value();
  while (completed < value) {
    __builtin_ia32_pause();
    completed = completed_value();
  }
  return completed;
}

std::uint64_t Fence::signal(ID3D12CommandQueue* queue) {
  // `fetch_add` returns the old count, so a counter at 4 signals 5, and concurrent callers get
  // distinct values.
  const std::uint64_t value = fence_value_.fetch_add(1, std::memory_order_acq_rel) + 1;
  check(queue->Signal(fence_.get(), value), "Fence queue signal: {}", device_removal_handler_.get());
  return value;
}

void Fence::signal_value(ID3D12CommandQueue* queue, std::uint64_t value) {
  raise_to(value);
  check(queue->Signal(fence_.get(), value), "Fence queue signal: {}", device_removal_handler_.get());
}

void Fence::queue_wait(ID3D12CommandQueue* queue, std::uint64_t value) {
  raise_to(value);
  check(queue->Wait(fence_.get(), value), "Fence queue wait: {}", device_removal_handler_.get());
}

// Never lowers the counter: at 7, raising to 5 changes nothing. A failed exchange reloads
// `current`, so the loop also ends when another thread has gone higher.
void Fence::raise_to(std::uint64_t value) {
  std::uint64_t current = fence_value_.load(std::memory_order_acquire);
  while (current < value && !fence_value_.compare_exchange_weak(current, value, std::memory_order_acq_rel)) {
  }
}

}  // namespace tavik_render_backend_dx12
