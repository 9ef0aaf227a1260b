/*
 * An auto-reset event: the flag under the mutex keeps a signal sent before the wait, until one
 * successful wait clears it.
 */
#include "platform_d3d12/vkd3d_bridge.hpp"

namespace platform_d3d12 {

void Event::signal() {
  {
    const std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  signalled_cv_.notify_all();
}

bool Event::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!signalled_cv_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
  signalled_ = false;
  return true;
}

}  // namespace platform_d3d12
