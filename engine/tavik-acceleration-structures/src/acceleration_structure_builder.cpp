/*
 * Turns the scratch-size toggle into a usable byte count, and cuts a list of scratch sizes, in
 * request order, into consecutive runs that each fit one buffer.
 */
#include "tavik_acceleration_structures/acceleration_structure_builder.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_acceleration_structures {

TAVIK_FEATURE_TOGGLE(kDefaultScratchSize, "581caa6bb7785b39", kRetailScratchSize);

std::size_t default_scratch_size() {
  const std::size_t size = kDefaultScratchSize.get();
  if (size != 0 && size <= kMaxDefaultScratchSize) return size;
  TAVIK_WARN("tavik_acceleration_structures",
             "Invalid feature toggle value {} for the default scratch size (581caa6bb7785b39): it must be from 1 to "
             "{} bytes; using {}",
             size, kMaxDefaultScratchSize, kRetailScratchSize);
  return kRetailScratchSize;
}

std::optional<ScratchBatches::Batch> ScratchBatches::next() {
  if (position_ >= sizes_.size()) return std::nullopt;
  const std::size_t begin = position_;
  std::uint64_t sum = 0;  // never above the capacity
  std::size_t end = begin;
  while (end < sizes_.size() && sizes_[end] <= capacity_ - sum) sum += sizes_[end++];
  // Tested after the run is gathered, so an oversized request stops the program even when smaller
  // ones before it would form a batch: {10, 20, 500} with capacity 100 panics on the first call.
  if (end < sizes_.size() && sizes_[end] > capacity_) {
    TAVIK_PANIC("Single BuildRequest does not fit in scratch, required scratch size: {}", sizes_[end]);
  }
  position_ = end;
  return Batch{begin, end};
}

}  // namespace tavik_acceleration_structures
