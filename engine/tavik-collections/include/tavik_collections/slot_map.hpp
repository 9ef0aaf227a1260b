#pragma once
// Generational slot maps behind the tracking maps. A `SlotKey` names a slot by
// index and tells its successive occupants apart by version: occupied slots
// hold odd versions, and a key whose version no longer matches finds nothing.
// `DenseSlotMap<V>` hands out keys and packs its values densely (removal moves
// the last value into the hole); `SecondaryMap<V>` attaches data to keys that
// another map handed out. Both own their values. Thread safety: none.

#include "tavik_foundation/panic.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <source_location>
#include <span>
#include <utility>
#include <vector>

namespace tavik_collections {

struct SlotKey {
  static constexpr std::uint32_t kNullIndex = std::numeric_limits<std::uint32_t>::max();

  std::uint32_t version = 1;
  std::uint32_t index = kNullIndex;

  static constexpr SlotKey null() { return SlotKey{}; }
  constexpr bool is_null() const { return index == kNullIndex; }
  friend constexpr bool operator==(SlotKey, SlotKey) = default;
};

namespace detail {
inline constexpr bool is_occupied(std::uint32_t version) { return (version & 1U) != 0; }

template <typename Vec>
auto& checked_at(Vec& vec, std::size_t index, std::source_location location = std::source_location::current()) {
  if (index >= vec.size()) [[unlikely]] {
    tavik_foundation::panic_index_out_of_bounds(index, vec.size(), location);
  }
  return vec[index];
}
}  // namespace detail

template <typename V>
class DenseSlotMap {
 public:
  DenseSlotMap() = default;

  SlotKey insert(V value) {
    std::uint32_t index;
    if (free_head_ != kNoSlot) {
      index = free_head_;
      Slot& slot = slots_[index];
      free_head_ = slot.dense_or_next_free;
      ++slot.version;
    } else {
      TAVIK_ASSERT(slots_.size() < SlotKey::kNullIndex, "a slot map holds fewer than 2^32 - 1 slots");
      index = static_cast<std::uint32_t>(slots_.size());
      slots_.push_back(Slot{1, 0});
    }
    Slot& slot = slots_[index];
    const SlotKey key{slot.version, index};
    values_.push_back(std::move(value));
    keys_.push_back(key);
    slot.dense_or_next_free = static_cast<std::uint32_t>(values_.size() - 1);
    return key;
  }

  std::optional<V> remove(SlotKey key) {
    if (!contains(key)) return std::nullopt;
    Slot& slot = slots_[key.index];
    const std::size_t dense = slot.dense_or_next_free;
    const std::size_t last = values_.size() - 1;
    V removed = std::move(detail::checked_at(values_, dense));
    if (dense != last) {
      values_[dense] = std::move(values_[last]);
      keys_[dense] = keys_[last];
      detail::checked_at(slots_, keys_[dense].index).dense_or_next_free = static_cast<std::uint32_t>(dense);
    }
    values_.pop_back();
    keys_.pop_back();
    ++slot.version;  // even: vacant, and older keys of this slot stay stale forever after
    slot.dense_or_next_free = free_head_;
    free_head_ = key.index;
    return removed;
  }

  bool contains(SlotKey key) const {
    return key.index < slots_.size() && slots_[key.index].version == key.version && detail::is_occupied(key.version);
  }

  const V* get(SlotKey key) const {
    return contains(key) ? &detail::checked_at(values_, slots_[key.index].dense_or_next_free) : nullptr;
  }
  V* get_mut(SlotKey key) {
    return contains(key) ? &detail::checked_at(values_, slots_[key.index].dense_or_next_free) : nullptr;
  }
  // A lookup that must succeed.
  const V& at(SlotKey key, std::source_location location = std::source_location::current()) const {
    const V* value = get(key);
    if (value == nullptr) [[unlikely]]
      tavik_foundation::panic_missing_value(location);
    return *value;
  }

  std::size_t len() const { return values_.size(); }
  bool is_empty() const { return values_.empty(); }
  // Dense order, with the key of each value at the same position.
  std::span<const V> values() const { return values_; }
  std::span<V> values_mut() { return values_; }
  std::span<const SlotKey> keys() const { return keys_; }

 private:
  static constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();

  struct Slot {
    std::uint32_t version;
    // Occupied: position in `values_`. Vacant: the next slot of the free list.
    std::uint32_t dense_or_next_free;
  };

  std::vector<Slot> slots_;
  std::vector<V> values_;
  std::vector<SlotKey> keys_;
  std::uint32_t free_head_ = kNoSlot;
};

template <typename V>
class SecondaryMap {
 public:
  SecondaryMap() = default;

  // Answers the old value only when `key` replaced a value of the same key. A
  // value of an older occupant of the slot is destroyed and replaced; a null or
  // stale key (the slot already holds a newer one) destroys `value` instead.
  std::optional<V> insert(SlotKey key, V value) {
    if (key.is_null()) return std::nullopt;
    if (key.index >= slots_.size()) slots_.resize(std::size_t{key.index} + 1);
    Slot& slot = slots_[key.index];
    const std::uint32_t version = key.version | 1U;
    if (!slot.value) {
      slot.version = version;
      slot.value.emplace(std::move(value));
      ++len_;
      return std::nullopt;
    }
    if (slot.version == version) return std::exchange(*slot.value, std::move(value));
    if (static_cast<std::int32_t>(version - slot.version) > 0) {
      slot.value.reset();
      slot.version = version;
      slot.value.emplace(std::move(value));
    }
    return std::nullopt;
  }

  std::optional<V> remove(SlotKey key) {
    if (!contains(key)) return std::nullopt;
    Slot& slot = slots_[key.index];
    std::optional<V> removed = std::move(slot.value);
    slot.value.reset();
    --len_;
    return removed;
  }

  bool contains(SlotKey key) const {
    return key.index < slots_.size() && slots_[key.index].value && slots_[key.index].version == key.version;
  }
  const V* get(SlotKey key) const { return contains(key) ? &*slots_[key.index].value : nullptr; }
  V* get_mut(SlotKey key) { return contains(key) ? &*slots_[key.index].value : nullptr; }
  const V& at(SlotKey key, std::source_location location = std::source_location::current()) const {
    const V* value = get(key);
    if (value == nullptr) [[unlikely]]
      tavik_foundation::panic_missing_value(location);
    return *value;
  }

  std::size_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }

 private:
  struct Slot {
    std::uint32_t version = 0;
    std::optional<V> value;  // vacant when empty
  };

  std::vector<Slot> slots_;
  std::size_t len_ = 0;
};

}  // namespace tavik_collections
