#pragma once
// `StreamingBudget`: the per-frame byte budget of the GPU resources that
// streamed assets create. Before a load creates a resource it takes the
// resource's bytes with `acquire`; resources pass in request order while the
// frame's total stays strictly below the budget, the first resource of a frame
// passes whatever its size, and the rest wait for the next `new_frame`. A
// budget of 0 means no limit: nothing is counted and nothing waits.
//
// Thread safety: the frame's thread sets the budget and starts frames; any
// load thread acquires. `used` sits under the lock, the budget is atomic and
// read once per acquire.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavik_asset_streamer {

class StreamingBudget {
 public:
  explicit StreamingBudget(std::uint64_t budget) : budget_(budget) {}

  void set_budget(std::uint64_t bytes) { budget_.store(bytes, std::memory_order_release); }
  std::uint64_t budget() const { return budget_.load(std::memory_order_acquire); }

  // Empties the frame's count and wakes every waiting load.
  void new_frame() {
    {
      std::lock_guard lock(mutex_);
      used_ = 0;
    }
    next_frame_.notify_all();
  }

  // Takes `bytes` from the frame's budget, waiting for later frames while they
  // do not fit.
  void acquire(std::uint64_t bytes) {
    const std::uint64_t budget = this->budget();
    if (budget == 0) return;
    std::unique_lock lock(mutex_);
    ++waiting_;
    // used + bytes < budget, written so that it cannot overflow.
    next_frame_.wait(lock, [&] { return used_ == 0 || (used_ < budget && bytes < budget - used_); });
    --waiting_;
    used_ += bytes;
  }

  std::uint64_t used() const {
    std::lock_guard lock(mutex_);
    return used_;
  }
  // Loads inside `acquire`, waiting or about to pass.
  std::uint32_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable next_frame_;
  std::uint64_t used_ = 0;
  std::uint32_t waiting_ = 0;
  std::atomic<std::uint64_t> budget_;
};

}  // namespace tavik_asset_streamer
