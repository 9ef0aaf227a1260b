#pragma once
// `Fence`: an ID3D12Fence with the highest value this object signalled or made
// a queue wait for (`fence_value`, never lower). Queues signal one after every
// submission; read-back buffers keep one with a value; callers poll or wait
// through the back-end `Fence` interface. Usable from several threads: the
// value changes only by atomic read-modify-write, and the CPU waits spin
// without a lock. Every failed native call ends the program (a removed device
// tells the handler first).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "native.hpp"

namespace tavik_render_backend_dx12 {

class Fence final : public api::Fence {
 public:
  // "Fence creation: {}" on failure.
  Fence(ID3D12Device* device, std::shared_ptr<DeviceRemovalHandler> device_removal_handler);

  std::string debug_text() const override;
  std::uint64_t completed_value() const override;
  // Waits for the value as it was on entry.
  void wait() override;

  // Adds one and enqueues a signal of the new value, which it returns.
  std::uint64_t signal(ID3D12CommandQueue* queue);
  // Enqueues a signal of `value` (a caller's value, not the next one) and
  // raises the recorded value to at least it, so `wait` covers it.
  void signal_value(ID3D12CommandQueue* queue, std::uint64_t value);
  // Raises the recorded value to at least `value`, then makes the queue wait for it.
  void queue_wait(ID3D12CommandQueue* queue, std::uint64_t value);
  bool is_complete(std::uint64_t value) const { return completed_value() >= value; }
  std::uint64_t busy_wait(std::uint64_t value) const;

  std::uint64_t fence_value() const { return fence_value_.load(std::memory_order_acquire); }
  ID3D12Fence* native() const { return fence_.get(); }

 private:
  void raise_to(std::uint64_t value);

  ComPtr<ID3D12Fence> fence_;
  std::atomic<std::uint64_t> fence_value_{0};
  std::shared_ptr<DeviceRemovalHandler> device_removal_handler_;
};

}  // namespace tavik_render_backend_dx12
