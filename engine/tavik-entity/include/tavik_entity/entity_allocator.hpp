#pragma once
// `EntityAllocator`: hands out the 32-bit entity indices of one world, takes
// them back when entities are destroyed and knows which are live. Released
// indices are reused oldest release first before new ones are made; index 0 is
// never handed out. The component store owns one per world and resolves entity
// handles through `alive()`. Thread safety: none; used from the world's thread.

#include "tavik_collections/dense_vec.hpp"

#include <cstdint>
#include <deque>

namespace tavik_entity {

class EntityAllocator {
 public:
  EntityAllocator() = default;

  std::uint32_t allocate();

  // Makes a live index free again. Freeing an index that is not live (never
  // allocated, or already freed) is a fatal error of the caller.
  void free(std::uint32_t index);

  bool is_alive(std::uint32_t index) const { return alive_.get(index) != nullptr; }

  // The live indices, each stored under itself.
  const tavik_collections::DenseVec<std::uint32_t>& alive() const { return alive_; }

 private:
  std::deque<std::uint32_t> free_indices_;  // oldest release first
  tavik_collections::DenseVec<std::uint32_t> alive_;
  std::uint32_t last_index_ = 0;
};

}  // namespace tavik_entity
