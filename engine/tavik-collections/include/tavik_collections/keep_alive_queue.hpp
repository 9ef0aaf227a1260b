#pragma once
// `KeepAliveQueue<T>`: holds objects that frames still in flight may use (mesh
// handles, acceleration-structure records) until `latency_frames` more frame
// indices have passed, then hands them back to the owner for destruction. The
// queue destroys nothing itself while it lives; whatever it still holds when it
// is destroyed goes with it, oldest first.
//
// Thread safety: none; one owner updates it once per frame from one thread.

#include "tavik_foundation/panic.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace tavik_collections {

template <typename T>
class KeepAliveQueue {
 public:
  explicit KeepAliveQueue(std::uint64_t latency_frames) : latency_frames_(latency_frames) {}

  KeepAliveQueue(KeepAliveQueue&&) = default;
  KeepAliveQueue& operator=(KeepAliveQueue&& other) {
    if (this != &other) {
      destroy_oldest_first();
      items_ = std::move(other.items_);
      batches_ = std::move(other.batches_);
      latency_frames_ = other.latency_frames_;
    }
    return *this;
  }
  KeepAliveQueue(const KeepAliveQueue&) = delete;
  KeepAliveQueue& operator=(const KeepAliveQueue&) = delete;

  ~KeepAliveQueue() { destroy_oldest_first(); }

  // Adds `new_items` as retired in `frame_index` and answers the objects whose
  // wait is over, oldest first: those added in frame f come back from the first
  // call whose frame index exceeds f + latency_frames, never from the call that
  // added them.
  std::vector<T> update(std::uint64_t frame_index, std::vector<T> new_items) {
    if (!batches_.empty() && frame_index < batches_.back().frame_index) {
      tavik_panic("Frame index may not decrease between update calls.");
    }
    if (!new_items.empty()) {
      for (T& item : new_items) items_.push_back(std::move(item));
      batches_.push_back(Batch{frame_index, new_items.size()});
    }
    return release_due(frame_index);
  }

  std::uint64_t latency_frames() const { return latency_frames_; }
  std::size_t len() const { return items_.size(); }

 private:
  struct Batch {
    std::uint64_t frame_index;
    std::size_t count;
  };

  // A batch is due when frame_index - batch.frame_index > latency_frames; written
  // as a difference because batch frames never exceed frame_index, so it cannot overflow.
  bool is_due(const Batch& batch, std::uint64_t frame_index) const {
    return frame_index - batch.frame_index > latency_frames_;
  }

  std::vector<T> release_due(std::uint64_t frame_index) {
    // Frame indices never decrease along `batches_`, so the newest due batch
    // splits it: it and everything older are due. Searching from the newest end
    // visits only the batches still waiting, plus one.
    std::size_t due_batches = batches_.size();
    while (due_batches > 0 && !is_due(batches_[due_batches - 1], frame_index)) --due_batches;
    if (due_batches == 0) return {};

    std::size_t due_items = 0;
    for (std::size_t b = 0; b < due_batches; ++b) {
      due_items += batches_.front().count;
      batches_.pop_front();
    }
    TAVIK_ASSERT(due_items <= items_.size(), "batch counts exceed the {} objects held", items_.size());

    std::vector<T> released;
    released.reserve(due_items);
    for (std::size_t i = 0; i < due_items; ++i) {
      released.push_back(std::move(items_.front()));
      items_.pop_front();
    }
    return released;
  }

  // Order matters to objects whose destruction releases further resources.
  void destroy_oldest_first() {
    while (!items_.empty()) items_.pop_front();
    batches_.clear();
  }

  std::deque<T> items_;
  std::deque<Batch> batches_;
  std::uint64_t latency_frames_;
};

}  // namespace tavik_collections
