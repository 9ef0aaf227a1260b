#pragma once
// `Channel<T>`: the unbounded multi-producer, single-consumer queue through which
// threads talk. `channel<T>()` gives a sender and a receiver. Senders are copied
// freely, one per producer; when the last sender is gone the receiver sees
// `RecvError::Disconnected` once the queue is empty. When the receiver is gone,
// `send` fails and hands the value back.
//
// Thread safety: each Sender and the Receiver may live on its own thread; one
// Sender or one Receiver object is not shared between threads without a lock.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tavik_foundation {

enum class RecvError {
  Empty,         // try_recv: nothing queued, senders remain
  Timeout,       // recv_for: nothing arrived in time, senders remain
  Disconnected,  // nothing queued and every sender is gone
};

template <typename T>
struct SendError {
  T value;  // the value that could not be delivered
};

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender;
template <typename T>
class Receiver;

// The two ends of one channel; `auto [sender, receiver] = channel<T>();`.
template <typename T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

template <typename T>
Channel<T> channel();

template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  std::expected<void, SendError<T>> send(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return std::unexpected(SendError<T>{std::move(value)});
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return {};
  }

 private:
  template <typename U>
  friend Channel<U> channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Blocks until a value arrives or every sender is gone.
  std::expected<T, RecvError> recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop_locked();
  }

  std::expected<T, RecvError> recv_for(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(state_->mutex);
    if (!state_->ready.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; })) {
      return std::unexpected(RecvError::Timeout);
    }
    return pop_locked();
  }

  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty() && state_->senders > 0) return std::unexpected(RecvError::Empty);
    return pop_locked();
  }

  // Everything queued now, oldest first, without blocking.
  std::vector<T> drain() {
    std::lock_guard lock(state_->mutex);
    std::vector<T> values;
    values.reserve(state_->queue.size());
    for (T& value : state_->queue) values.push_back(std::move(value));
    state_->queue.clear();
    return values;
  }

 private:
  template <typename U>
  friend Channel<U> channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::expected<T, RecvError> pop_locked() {
    if (state_->queue.empty()) return std::unexpected(RecvError::Disconnected);
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  void release() {
    if (!state_) return;
    std::deque<T> undelivered;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      undelivered.swap(state_->queue);  // destroyed outside the lock
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
Channel<T> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return Channel<T>{Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tavik_foundation
