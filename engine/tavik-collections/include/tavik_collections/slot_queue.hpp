#pragma once
// `SlotQueue<T>`: an ordered list in which every entry also has a stable slot.
// Entries keep their push order; removing some closes the gaps without
// reordering the rest, and each remaining entry keeps its slot. Freed slots are
// reused, most recently freed first. Users keep slots to read the list from a
// given entry onwards (the component store's change logs, the raster world).
//
// Removing or reading from a slot that is not in use is a fatal error rather
// than a silent corruption of the free list. Thread safety: none; one owner.

#include "tavik_foundation/panic.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <source_location>
#include <span>
#include <utility>
#include <vector>

namespace tavik_collections {

template <typename T>
class SlotQueue {
 public:
  SlotQueue() = default;

  // Appends `entry` and answers its slot.
  std::uint32_t push(T entry) {
    TAVIK_ASSERT(entries_.size() < kMaxCount, "a slot queue holds fewer than 2^32 entries");
    const auto index = static_cast<std::uint32_t>(entries_.size());
    std::uint32_t slot;
    if (!free_slots_.empty()) {
      slot = free_slots_.back();
      free_slots_.pop_back();
      slot_to_index_[slot] = index;
      slot_in_use_[slot] = true;
    } else {
      TAVIK_ASSERT(next_slot_ < kMaxCount, "a slot queue hands out fewer than 2^32 slots");
      slot = next_slot_++;
      slot_to_index_.push_back(index);
      slot_in_use_.push_back(true);
    }
    entries_.push_back(std::move(entry));
    index_to_slot_.push_back(slot);
    return slot;
  }

  // Takes the entries of `slots` out and answers them in their former queue
  // order. The slots are freed in the order given, so the last one is reused first.
  std::vector<T> remove(std::span<const std::uint32_t> slots) {
    if (slots.empty()) return {};
    std::vector<std::uint32_t> indices;
    indices.reserve(slots.size());
    for (const std::uint32_t slot : slots) {
      indices.push_back(index_of_slot(slot));
      // Cleared at once, so a slot given twice in one call fails the check above.
      slot_in_use_[slot] = false;
      free_slots_.push_back(slot);
    }
    std::sort(indices.begin(), indices.end());
    return compact(indices);
  }

  // The entries from `index` to the end; empty for index == len().
  std::span<const T> entries_from(std::size_t index) const {
    if (index > entries_.size()) [[unlikely]] {
      tavik_foundation::panic_index_out_of_bounds(index, entries_.size());
    }
    return std::span<const T>(entries_).subspan(index);
  }

  // The entries from `slot`'s entry (included) to the end; all of them without a slot.
  std::span<const T> entries_from_slot(std::optional<std::uint32_t> slot) const {
    if (!slot) return entries_;
    return entries_from(index_of_slot(*slot));
  }

  std::span<const T> entries() const { return entries_; }
  std::size_t len() const { return entries_.size(); }
  bool is_empty() const { return entries_.empty(); }
  // Entries change in place; their order and slots stay.
  std::span<T> entries_mut() { return entries_; }

  // The queue position of the entry in `slot`, which must be in use.
  std::uint32_t index_of_slot(std::uint32_t slot,
                              std::source_location location = std::source_location::current()) const {
    if (slot >= slot_to_index_.size()) [[unlikely]] {
      tavik_foundation::panic_index_out_of_bounds(slot, slot_to_index_.size(), location);
    }
    TAVIK_ASSERT(slot_in_use_[slot], "slot {} is not in use: it was removed, or given twice in one call", slot);
    return slot_to_index_[slot];
  }

 private:
  static constexpr std::size_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

  // One pass from the first removed index: removed entries go out in index
  // order, every other entry moves down to close the gap and its slot follows it.
  std::vector<T> compact(const std::vector<std::uint32_t>& sorted_indices) {
    std::vector<T> removed;
    removed.reserve(sorted_indices.size());
    std::size_t write = sorted_indices.front();
    std::size_t cursor = 0;
    for (std::size_t read = write; read < entries_.size(); ++read) {
      if (cursor < sorted_indices.size() && sorted_indices[cursor] == read) {
        removed.push_back(std::move(entries_[read]));
        ++cursor;
        continue;
      }
      const std::uint32_t slot = index_to_slot_[read];
      if (write != read) entries_[write] = std::move(entries_[read]);
      index_to_slot_[write] = slot;
      slot_to_index_[slot] = static_cast<std::uint32_t>(write);
      ++write;
    }
    TAVIK_ASSERT(cursor == sorted_indices.size(), "removed {} of {} entries", cursor, sorted_indices.size());
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(write), entries_.end());
    index_to_slot_.resize(write);
    return removed;
  }

  std::vector<T> entries_;
  std::vector<std::uint32_t> slot_to_index_;
  std::vector<std::uint32_t> index_to_slot_;
  std::vector<std::uint32_t> free_slots_;
  std::uint32_t next_slot_ = 0;
  // A freed slot keeps a stale `slot_to_index_` value until reused; this bit is what tells them apart.
  std::vector<bool> slot_in_use_;
};

}  // namespace tavik_collections
