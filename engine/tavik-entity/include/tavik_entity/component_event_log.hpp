#pragma once
// `ComponentEventLog`: the record of which entities gained, changed or lost a
// component of one type, in the order it happened. Readers keep their own
// `ChangeCursor` and read, each at its own pace, the entries pushed since their
// previous read; every reader sees every entry exactly once (the newest entry
// seen at the previous read is not delivered again). Reading removes nothing.
// Thread safety: none; used on the thread that updates the world.

#include "tavik_collections/slot_queue.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tavik_entity {

// A reader's bookmark in one log; absent before the first read. Valid only for the log it was read from.
struct ChangeCursor {
  std::optional<std::uint32_t> slot;
};

class ComponentEventLog {
 public:
  void push(std::uint32_t entity_index) { latest_ = queue_.push(entity_index); }

  // The entity indices pushed after the cursor's entry, in push order (all of them for
  // an absent cursor); then the cursor points at the latest entry.
  std::vector<std::uint32_t> read_since(ChangeCursor& cursor) const {
    std::vector<std::uint32_t> out;
    const auto run = queue_.entries_from_slot(cursor.slot);
    // The cursor's own entry was delivered by the previous read.
    const std::size_t skip = cursor.slot.has_value() ? 1 : 0;
    if (run.size() > skip) out.assign(run.begin() + static_cast<std::ptrdiff_t>(skip), run.end());
    cursor.slot = latest_;
    return out;
  }

  std::size_t len() const { return queue_.len(); }

 private:
  tavik_collections::SlotQueue<std::uint32_t> queue_;
  std::optional<std::uint32_t> latest_;
};

}  // namespace tavik_entity
