#pragma once
// Tracking maps: per-object data spread over several maps that all drop their
// entry for a key once nobody holds the key any more. `TrackingSlotMap<V>`
// stores the objects and hands out one `TrackedKey` per entry; any number of
// `TrackingSecondaryMap<K, V>` attach further data to the same key. When the
// last copy of a `TrackedKey` is released, on whatever thread, its key is sent
// to every map that stored an entry for it; each map's owner removes those
// entries in its next `drain_released` and receives the values.
//
// Thread safety: `TrackedKey` copies may be held and released on any thread
// (atomic reference count; its list of registered maps sits behind its own
// mutex). The maps themselves have no lock: each belongs to one owner thread.
// Ownership: each map owns its values until a drain hands them to the caller.

#include "tavik_collections/slot_map.hpp"
#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_foundation/channel.hpp"
#include "tavik_foundation/panic.hpp"

#include <concepts>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <span>
#include <utility>
#include <vector>

namespace tavik_collections {

template <typename V>
class TrackingSlotMap;
template <typename K, typename V>
class TrackingSecondaryMap;

namespace detail {

// Shared by every copy of one TrackedKey; its destruction is the release.
class TrackedKeyState {
 public:
  TrackedKeyState(SlotKey key, tavik_foundation::Sender<SlotKey> primary) : key_(key) {
    trackers_.push_back(std::move(primary));
  }
  TrackedKeyState(const TrackedKeyState&) = delete;
  TrackedKeyState& operator=(const TrackedKeyState&) = delete;

  ~TrackedKeyState() {
    std::vector<tavik_foundation::Sender<SlotKey>> senders;
    {
      std::lock_guard lock(mutex_);
      for (const auto& sender : trackers_) {
        // Fails only when that map is gone, and then there is nothing left to remove.
        (void)sender.send(key_);
      }
      senders.swap(trackers_);
    }
  }

  SlotKey key() const { return key_; }

  void register_tracker(const tavik_foundation::Sender<SlotKey>& sender) {
    std::lock_guard lock(mutex_);
    trackers_.push_back(sender);
  }

  std::size_t tracker_count() const {
    std::lock_guard lock(mutex_);
    return trackers_.size();
  }

 private:
  const SlotKey key_;
  mutable std::mutex mutex_;
  // The primary map's sender first, then one per secondary map that stored an entry.
  std::vector<tavik_foundation::Sender<SlotKey>> trackers_;
};

}  // namespace detail

// A shared handle to one key of a TrackingSlotMap. Copies share one reference
// count; releasing the last copy (destruction, or assigning over it) sends the
// key to every registered map.
class TrackedKey {
 public:
  TrackedKey(const TrackedKey&) = default;
  TrackedKey(TrackedKey&&) noexcept = default;
  TrackedKey& operator=(const TrackedKey&) = default;
  TrackedKey& operator=(TrackedKey&&) noexcept = default;
  ~TrackedKey() = default;

  SlotKey key() const {
    TAVIK_ASSERT(state_ != nullptr, "use of a moved-from TrackedKey");
    return state_->key();
  }

  // How many maps the key is sent to on release: the primary map plus every
  // secondary map that stored an entry (or tried to) for it.
  std::size_t registered_map_count() const {
    TAVIK_ASSERT(state_ != nullptr, "use of a moved-from TrackedKey");
    return state_->tracker_count();
  }

 private:
  template <typename V>
  friend class TrackingSlotMap;
  template <typename K, typename V>
  friend class TrackingSecondaryMap;

  TrackedKey(SlotKey key, tavik_foundation::Sender<SlotKey> primary)
      : state_(std::make_shared<detail::TrackedKeyState>(key, std::move(primary))) {}

  void register_tracker(const tavik_foundation::Sender<SlotKey>& sender) const {
    TAVIK_ASSERT(state_ != nullptr, "use of a moved-from TrackedKey");
    state_->register_tracker(sender);
  }

  std::shared_ptr<detail::TrackedKeyState> state_;
};

namespace detail {
// Removes the entries of every key released since the last drain, in arrival order.
template <typename Map, typename V>
std::vector<V> drain_released(tavik_foundation::Receiver<SlotKey>& released, Map& map) {
  std::vector<V> removed;
  for (const SlotKey key : released.drain()) {
    // Stale keys and keys of null or stale inserts find nothing.
    if (std::optional<V> value = map.remove(key)) removed.push_back(std::move(*value));
  }
  return removed;
}
}  // namespace detail

template <typename V>
class TrackingSlotMap {
 public:
  TrackingSlotMap() : TrackingSlotMap(tavik_foundation::channel<SlotKey>()) {}

  // Stores `value` and answers the only handle of its key so far.
  TrackedKey insert(V value) {
    const SlotKey key = map_.insert(std::move(value));
    return TrackedKey(key, sender_);
  }

  std::vector<V> drain_released() { return detail::drain_released<DenseSlotMap<V>, V>(released_, map_); }

  // Entries stay reachable between the release of their key and the next drain.
  const V* get(SlotKey key) const { return map_.get(key); }
  V* get_mut(SlotKey key) { return map_.get_mut(key); }
  const V& at(SlotKey key, std::source_location location = std::source_location::current()) const {
    return map_.at(key, location);
  }
  bool contains(SlotKey key) const { return map_.contains(key); }

  std::size_t len() const { return map_.len(); }
  bool is_empty() const { return map_.is_empty(); }
  std::span<const V> values() const { return map_.values(); }
  std::span<V> values_mut() { return map_.values_mut(); }
  std::span<const SlotKey> keys() const { return map_.keys(); }

 private:
  explicit TrackingSlotMap(tavik_foundation::Channel<SlotKey> released)
      : sender_(std::move(released.sender)), released_(std::move(released.receiver)) {}

  tavik_foundation::Sender<SlotKey> sender_;
  tavik_foundation::Receiver<SlotKey> released_;
  DenseSlotMap<V> map_;
};

// K is the key type lookups take: SlotKey, or a typed key that converts to it.
template <typename K, typename V>
class TrackingSecondaryMap {
  static_assert(std::convertible_to<const K&, SlotKey>, "secondary maps are looked up by slot keys");

 public:
  TrackingSecondaryMap() : TrackingSecondaryMap(tavik_foundation::channel<SlotKey>()) {}

  // Answers the value replaced under the same key, and then the map is already
  // registered with `handle`. Otherwise (new entry, entry of an older occupant
  // replaced, or a null or stale key whose `value` is destroyed) the map
  // registers with `handle` and answers nothing.
  std::optional<V> insert(const TrackedKey& handle, V value) {
    TAVIK_CPU_MARKER("tavik_collections::tracking_map::TrackingSecondaryMap::insert");
    if (std::optional<V> replaced = map_.insert(handle.key(), std::move(value))) return replaced;
    handle.register_tracker(sender_);
    return std::nullopt;
  }

  std::vector<V> drain_released() { return detail::drain_released<SecondaryMap<V>, V>(released_, map_); }

  const V* get(const K& key) const { return map_.get(SlotKey(key)); }
  V* get_mut(const K& key) { return map_.get_mut(SlotKey(key)); }
  const V& at(const K& key, std::source_location location = std::source_location::current()) const {
    return map_.at(SlotKey(key), location);
  }
  bool contains(const K& key) const { return map_.contains(SlotKey(key)); }

  std::size_t len() const { return map_.len(); }
  bool is_empty() const { return map_.is_empty(); }

 private:
  explicit TrackingSecondaryMap(tavik_foundation::Channel<SlotKey> released)
      : sender_(std::move(released.sender)), released_(std::move(released.receiver)) {}

  tavik_foundation::Sender<SlotKey> sender_;
  tavik_foundation::Receiver<SlotKey> released_;
  SecondaryMap<V> map_;
};

}  // namespace tavik_collections
