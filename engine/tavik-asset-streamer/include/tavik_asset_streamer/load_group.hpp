#pragma once
// `LoadGroup`: the count of loads still outstanding for everything requested
// through one streaming context (and its copies), with the callbacks that run
// once the count reaches zero. A load that fails still gives back its unit, so
// a group always completes; its failures are kept for whoever waits on it.
//
// Thread safety: every operation may be called from any thread. Callbacks run
// on the thread whose release completes the group, outside the group's lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavik_asset_streamer {

class LoadGroup {
 public:
  using Callback = std::function<void()>;

  static std::shared_ptr<LoadGroup> create() { return std::make_shared<LoadGroup>(); }

  void acquire() { pending_.fetch_add(1, std::memory_order_acq_rel); }

  // The release that takes `pending` to zero runs the callbacks in the order
  // they were added. An acquire that slips in between cancels the completion.
  void release() {
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::vector<Callback> callbacks;
    {
      std::lock_guard lock(mutex_);
      if (pending_.load(std::memory_order_acquire) != 0) return;
      callbacks.swap(callbacks_);
    }
    for (Callback& callback : callbacks) callback();
  }

  // False (and `callback` dropped unrun) when the group is already complete.
  bool on_complete(Callback callback) {
    std::lock_guard lock(mutex_);
    if (pending_.load(std::memory_order_acquire) == 0) return false;
    callbacks_.push_back(std::move(callback));
    return true;
  }

  bool is_complete() const { return pending_.load(std::memory_order_acquire) == 0; }
  std::int64_t pending() const { return pending_.load(std::memory_order_acquire); }

  // Records why one of the group's loads failed; the caller still releases.
  void add_failure(std::string text) {
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(text));
  }
  std::vector<std::string> failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  friend bool join_group(const std::shared_ptr<LoadGroup>& loading, const std::shared_ptr<LoadGroup>& requester);

  std::atomic<std::int64_t> pending_{0};
  // The groups this one joined; read and written only under the join lock.
  std::vector<std::weak_ptr<LoadGroup>> joined_;
  mutable std::mutex mutex_;
  std::vector<Callback> callbacks_;
  std::vector<std::string> failures_;
};

using LoadGroupRef = std::shared_ptr<LoadGroup>;

// Makes `requester` complete only after `loading` (and passes on its
// failures). Nothing is joined when both are one group or `loading` is done,
// nor when `loading` already waits for `requester`: two groups that each want
// an asset the other is loading would otherwise never complete. True when
// `requester` will see `loading`'s failures (it waits for it, or is it);
// otherwise a caller that knows of a failure must hand it on itself.
bool join_group(const LoadGroupRef& loading, const LoadGroupRef& requester);

}  // namespace tavik_asset_streamer
