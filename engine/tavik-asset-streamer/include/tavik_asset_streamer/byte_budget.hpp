#pragma once
// `StreamingByteBudget`: holds back new streaming work while too many bytes
// are in flight. A job is admitted when its bytes fit strictly below the
// capacity, or when nothing is in flight (so a job larger than the whole
// budget runs alone rather than never). Capacity 0 means unlimited.
//
// Thread safety: any thread may admit or give back bytes; waiters block on a
// condition variable that every give-back wakes.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace tavik_asset_streamer {

class StreamingByteBudget {
 public:
  explicit StreamingByteBudget(std::uint64_t capacity) : capacity_(capacity) {}

  // Waits until `bytes` may start, counts them in flight, then runs `job` on
  // this thread. The consumer of the job's data gives the bytes back.
  template <class Job>
  decltype(auto) admit(std::uint64_t bytes, Job&& job) {
    if (capacity_ != 0) {
      std::unique_lock lock(mutex_);
      ++waiting_;
      returned_.wait(lock, [&] { return fits(bytes); });
      --waiting_;
      in_flight_ += bytes;
    }
    return std::forward<Job>(job)();
  }

  // `admit` for a job that consumes its data before it returns: the bytes
  // come back when the job ends, by return or by exception.
  template <class Job>
  decltype(auto) run_admitted(std::uint64_t bytes, Job&& job) {
    struct GiveBack {
      StreamingByteBudget& budget;
      std::uint64_t bytes;
      ~GiveBack() { budget.give_back(bytes); }
    };
    return admit(bytes, [&]() -> decltype(auto) {
      const GiveBack back{*this, bytes};
      return std::forward<Job>(job)();
    });
  }

  // Without waiting: true (and the bytes counted) when they may start now.
  bool try_admit(std::uint64_t bytes) {
    if (capacity_ == 0) return true;
    std::lock_guard lock(mutex_);
    if (!fits(bytes)) return false;
    in_flight_ += bytes;
    return true;
  }

  void give_back(std::uint64_t bytes) {
    if (capacity_ == 0) return;
    {
      std::lock_guard lock(mutex_);
      in_flight_ -= bytes < in_flight_ ? bytes : in_flight_;
    }
    returned_.notify_all();
  }

  std::uint64_t in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
  }
  std::uint64_t capacity() const { return capacity_; }
  // Admissions inside `admit`, held back or about to pass.
  std::uint32_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  // in_flight + bytes < capacity, written so that it cannot overflow.
  bool fits(std::uint64_t bytes) const {
    return in_flight_ == 0 || (in_flight_ < capacity_ && bytes < capacity_ - in_flight_);
  }

  mutable std::mutex mutex_;
  std::condition_variable returned_;
  std::uint64_t in_flight_ = 0;
  std::uint32_t waiting_ = 0;
  const std::uint64_t capacity_;
};

}  // namespace tavik_asset_streamer
