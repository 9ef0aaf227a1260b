/*
 * Moves indices between the live set and a queue of released ones: free() appends at the back,
 * allocate() takes from the front and counts up only when the queue is empty.
 */
#include "tavik_entity/entity_allocator.hpp"

#include "tavik_foundation/panic.hpp"

#include <limits>

namespace tavik_entity {

std::uint32_t EntityAllocator::allocate() {
  std::uint32_t index;
  if (!free_indices_.empty()) {
    index = free_indices_.front();
    free_indices_.pop_front();
  } else {
    // Wrapping would hand out 0 and then indices that are still live.
    TAVIK_ASSERT(last_index_ != std::numeric_limits<std::uint32_t>::max(), "entity indices exhausted");
    index = ++last_index_;
  }
  alive_.insert(index, index);
  return index;
}

void EntityAllocator::free(std::uint32_t index) {
  // Checked before the push, so a double free cannot queue an index twice.
  if (!alive_.remove(index)) tavik_foundation::panic_missing_value();
  free_indices_.push_back(index);
}

}  // namespace tavik_entity
