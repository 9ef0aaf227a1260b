#pragma once
// A bounded multi-consumer queue with one producing owner: `send` blocks while
// the queue is full and fails once every receiver has left; `receive` blocks
// until a value arrives and, after `close`, drains what is left before it
// reports the end.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

namespace tavik_recorder::detail {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  // A receiver joins before it first receives.
  void enter() {
    std::lock_guard lock(mutex_);
    ++receivers_;
  }

  // The value comes back when no receiver is left (before or while waiting).
  std::expected<void, T> send(T value) {
    {
      std::unique_lock lock(mutex_);
      not_full_.wait(lock, [&] { return items_.size() < capacity_ || receivers_ == 0; });
      if (receivers_ == 0) return std::unexpected(std::move(value));
      items_.push_back(std::move(value));
    }
    not_empty_.notify_one();
    return {};
  }

  // Nothing once the queue is closed and empty.
  std::optional<T> receive() {
    std::optional<T> value;
    {
      std::unique_lock lock(mutex_);
      not_empty_.wait(lock, [&] { return !items_.empty() || closed_; });
      if (items_.empty()) return std::nullopt;
      value.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    not_full_.notify_one();
    return value;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    not_empty_.notify_all();
  }

  // A receiver leaves; with the last one gone, waiting senders fail.
  void leave() {
    {
      std::lock_guard lock(mutex_);
      --receivers_;
    }
    not_full_.notify_all();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::size_t receivers() const {
    std::lock_guard lock(mutex_);
    return receivers_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_;
  std::size_t capacity_;
  std::size_t receivers_ = 0;
  bool closed_ = false;
};

}  // namespace tavik_recorder::detail
