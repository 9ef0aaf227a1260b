#pragma once
// `DenseVec<T>`: the engine's sparse set, mapping small integer ids (entity
// indices widened to 64 bits) to values kept densely packed for iteration.
// The component store keeps one per component type, the entity allocator keeps
// its live set in one. Insert, remove and lookup are constant time; the
// container owns its values and hands removed or replaced ones to the caller.
//
// Thread safety: none; the owner gives one thread at a time access.

#include "tavik_foundation/panic.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavik_collections {

template <typename T>
class DenseVec {
  static_assert(!std::is_same_v<T, bool>, "std::vector<bool> cannot hand out references to its values");

 public:
  // Marks a `sparse` entry that holds no dense slot; for that reason it is never a valid id.
  static constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();

  DenseVec() = default;

  // Stores `value` under `id`; answers the value it replaced. A replaced entry keeps its dense slot.
  std::optional<T> insert(std::uint64_t id, T value) {
    TAVIK_ASSERT_NE(id, kEmpty, "Id has to be < usize::MAX");
    if (id >= sparse_.size()) sparse_.resize(id + 1, kEmpty);
    const std::uint64_t slot = sparse_[id];
    if (slot == kEmpty) {
      values_.push_back(std::move(value));
      ids_.push_back(id);
      sparse_[id] = values_.size() - 1;
      return std::nullopt;
    }
    return std::exchange(checked(values_, slot), std::move(value));
  }

  // Takes the entry of `id` out; the entry in the last dense slot moves into its place.
  std::optional<T> remove(std::uint64_t id) {
    const std::uint64_t slot = slot_of(id);
    if (slot == kEmpty) return std::nullopt;
    const std::size_t last = values_.size() - 1;
    const std::uint64_t moved = checked(ids_, last);
    T removed = std::move(checked(values_, slot));
    if (slot != last) {
      values_[slot] = std::move(values_[last]);
      ids_[slot] = moved;
    }
    values_.pop_back();
    ids_.pop_back();
    // `moved` first: when the removed entry was the last one, moved == id and it must end up empty.
    checked(sparse_, moved) = slot;
    sparse_[id] = kEmpty;
    return removed;
  }

  const T* get(std::uint64_t id) const {
    const std::uint64_t slot = slot_of(id);
    return slot == kEmpty ? nullptr : &checked(values_, slot);
  }
  T* get_mut(std::uint64_t id) {
    const std::uint64_t slot = slot_of(id);
    return slot == kEmpty ? nullptr : &checked(values_, slot);
  }

  std::size_t len() const { return values_.size(); }
  bool is_empty() const { return values_.empty(); }

  // Read access for the reflection layer and the entity allocator.
  const std::vector<T>& values() const { return values_; }
  const std::vector<std::uint64_t>& sparse() const { return sparse_; }
  const std::vector<std::uint64_t>& ids() const { return ids_; }

  // (id, value) pairs in dense order: insertion order as changed by removals, not id order.
  template <typename Value>
  class Iterator {
   public:
    using value_type = std::pair<std::uint64_t, Value&>;
    using reference = value_type;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::input_iterator_tag;

    Iterator() = default;
    reference operator*() const { return {(*ids_)[slot_], (*values_)[slot_]}; }
    Iterator& operator++() {
      ++slot_;
      return *this;
    }
    void operator++(int) { ++slot_; }
    bool operator==(const Iterator& other) const { return slot_ == other.slot_; }

   private:
    friend class DenseVec;
    using Values = std::conditional_t<std::is_const_v<Value>, const std::vector<T>, std::vector<T>>;
    Iterator(const std::vector<std::uint64_t>* ids, Values* values, std::size_t slot)
        : ids_(ids), values_(values), slot_(slot) {}

    const std::vector<std::uint64_t>* ids_ = nullptr;
    Values* values_ = nullptr;
    std::size_t slot_ = 0;
  };

  template <typename Value>
  struct Range {
    Iterator<Value> first;
    Iterator<Value> last;
    Iterator<Value> begin() const { return first; }
    Iterator<Value> end() const { return last; }
  };

  Range<const T> iter() const { return {{&ids_, &values_, 0}, {&ids_, &values_, values_.size()}}; }
  // Mutable values; ids and slots stay as they are.
  Range<T> iter_mut() { return {{&ids_, &values_, 0}, {&ids_, &values_, values_.size()}}; }

 private:
  // The dense slot of `id`, or kEmpty. The marker itself is never below sparse_.size().
  std::uint64_t slot_of(std::uint64_t id) const { return id < sparse_.size() ? sparse_[id] : kEmpty; }

  // Every dense access goes through here: a failure means the three arrays disagree.
  template <typename Vec>
  static auto& checked(Vec& vec, std::uint64_t index, std::source_location location = std::source_location::current()) {
    if (index >= vec.size()) [[unlikely]] {
      tavik_foundation::panic_index_out_of_bounds(static_cast<std::size_t>(index), vec.size(), location);
    }
    return vec[static_cast<std::size_t>(index)];
  }

  std::vector<T> values_;
  std::vector<std::uint64_t> sparse_;
  std::vector<std::uint64_t> ids_;
};

}  // namespace tavik_collections
