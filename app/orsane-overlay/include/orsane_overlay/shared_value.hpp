#pragma once
// A value shared between the render thread and one server thread behind its
// own reader-writer lock. Every access holds the lock only to copy or swap.

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace orsane_overlay {

template <class T>
class SharedValue {
 public:
  SharedValue() = default;
  explicit SharedValue(T value) : value_(std::move(value)) {}

  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `read(const T&)` under the read lock.
  template <class Read>
  auto read(Read&& read) const {
    std::shared_lock lock(mutex_);
    return std::forward<Read>(read)(value_);
  }
  // Runs `change(T&)` under the write lock.
  template <class Change>
  auto change(Change&& change) {
    std::unique_lock lock(mutex_);
    return std::forward<Change>(change)(value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace orsane_overlay
