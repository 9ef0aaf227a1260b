/*
 * Does the arithmetic behind the partitioned top level: sizes from settings, and which slots to
 * write in a frame. New instances are written in batches behind a cursor; slots before it are
 * revisited when their instance changed (dirty) or may have moved (movers). A frame calls
 * begin_frame, records its work, then calls end_frame to advance the cursor.
 */
#include "tavik_meshlet_rt_world/ptlas.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

namespace tavik_meshlet_rt_world {

// Rounds down to a square, then caps: a setting of 1000 gives 31 * 31 = 961. The cap can leave a
// count that is no square, and a setting of 0 gives 1.
std::uint32_t ptlas_partition_count(std::uint32_t partitions_setting, std::uint32_t device_max_partitions) {
  const float root = std::floor(std::sqrt(static_cast<float>(partitions_setting)));
  const auto q = root >= 4294967295.0f ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(root);
  const std::uint32_t p = q * q;  // wraps like the 32-bit product
  if (p == 0) return 1;
  return std::min(p, std::max(device_max_partitions, 1u));
}

std::uint32_t ptlas_per_partition_max(std::uint32_t capacity, std::uint32_t partitions_setting,
                                      std::uint32_t per_partition_factor) {
  if (per_partition_factor == 0xFFFFFFFF) return capacity;
  const std::uint64_t divisor = std::max(partitions_setting, 1u);
  // The average load rounded up, times the factor: 1000 instances, 64 partitions and factor 4 give
  // 16 * 4 = 64. The 64-bit divisor makes the whole expression 64 bits wide.
  const std::uint64_t v = (capacity + divisor - 1) / divisor * std::max(per_partition_factor, 1u);
  if (v > std::numeric_limits<std::uint32_t>::max()) return capacity;
  if (v == 0) return 1;
  return std::min(static_cast<std::uint32_t>(v), capacity);
}

std::uint32_t ptlas_capacity(std::uint32_t max_instances, std::uint32_t instance_records, std::uint32_t n) {
  // The current n overrides both limits, so the structure can hold the whole frame.
  return std::max({std::min(max_instances, instance_records), n, 1u});
}

std::uint32_t ptlas_operation_capacity(std::uint32_t setting, std::uint32_t capacity) {
  return std::min(setting == 0 ? 1u : setting, capacity);
}

bool ptlas_written_prefix_unchanged(std::span<const std::uint32_t> snapshot, std::span<const std::uint32_t> assembled,
                                    std::uint32_t n, std::uint32_t cursor) {
  const std::size_t m = std::min(n, cursor);
  // An n below the cursor counts as a change, since some written slots then have no instance.
  return snapshot.size() >= m && assembled.size() >= m && n >= cursor &&
         std::equal(snapshot.begin(), snapshot.begin() + static_cast<std::ptrdiff_t>(m), assembled.begin());
}

std::vector<std::uint32_t> ptlas_changed_slots(std::span<const std::uint32_t> snapshot,
                                               std::span<const std::uint32_t> assembled, std::uint32_t first,
                                               std::uint32_t cursor) {
  std::vector<std::uint32_t> changed;
  for (std::uint32_t slot = first; slot < cursor; ++slot) {
    // Slots that vanished are reported too: snapshot 5, 6, 7 against assembled 5, 7 with cursor 3
    // gives slots 1 and 2.
    const bool gone = slot >= assembled.size();
    if (gone || slot >= snapshot.size() || snapshot[slot] != assembled[slot]) changed.push_back(slot);
  }
  return changed;
}

std::vector<std::uint32_t> ptlas_movers(std::span<const std::uint32_t> moved, std::uint32_t n,
                                        std::uint32_t skinned_count, std::uint32_t cursor,
                                        std::span<const std::uint32_t> dirty) {
  const std::uint32_t written = std::min(cursor, n);
  std::vector<std::uint32_t> candidates;
  for (const std::uint32_t slot : moved) {
    if (slot < written) candidates.push_back(slot);
  }
  // Skinned instances sit at the end and are treated as moving every frame. With n = 10, 3
  // skinned, cursor 10, moved slots 2 and 8, and dirty slot 9, the movers are 2, 7 and 8.
  for (std::uint32_t slot = n - std::min(skinned_count, n); slot < written; ++slot) candidates.push_back(slot);
  std::ranges::sort(candidates);
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::vector<std::uint32_t> movers;
  movers.reserve(candidates.size());
  // Both inputs must be sorted here; begin_frame sorts the dirty slots before passing them.
  std::ranges::set_difference(candidates, dirty, std::back_inserter(movers));
  return movers;
}

PtlasWriteCursor::Frame PtlasWriteCursor::begin_frame(const FrameInput& input, std::vector<std::uint32_t> moved) {
  Frame frame;
  if (input.staging_changed) {
    std::ranges::sort(moved);
    moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
    const bool beyond = std::ranges::any_of(moved, [&](std::uint32_t slot) { return slot >= input.capacity; });
    // In these cases the slots are not patched one by one: the cursor returns to 0 and all
    // instances are written again, batch by batch, starting with a fresh build.
    if (input.version_reset || !built_ || moved.size() > input.max_dirty || beyond) {
      cursor_ = 0;
      built_ = false;
    } else {
      frame.dirty = std::exchange(moved, {});
      cursor_ = std::min(cursor_, input.n);
    }
    moved.clear();  // dirty now, or written again with every other instance
  }
  frame.movers = ptlas_movers(moved, input.n, input.skinned_count, cursor_, frame.dirty);
  const std::uint64_t end = static_cast<std::uint64_t>(cursor_) + input.write_capacity;
  frame.write_end = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, input.n));
  // New instances, dirty slots and moved instances write into one buffer in
  // the same frame, so it holds all of them.
  const std::uint64_t ops = (cursor_ < frame.write_end ? std::uint64_t{input.write_capacity} : 0) + frame.dirty.size() +
                            frame.movers.size() + kPtlasRewriteMargin;
  frame.write_ops = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(ops, 1, std::max(input.capacity, 1u)));
  frame.update = built_;
  frame.op_count = built_ ? 2 : 1;
  return frame;
}

// Call this after the passes are recorded, because they read the cursor and built state from
// before the frame.
void PtlasWriteCursor::end_frame(const Frame& frame) {
  built_ = true;
  cursor_ = frame.write_end;
}

}  // namespace tavik_meshlet_rt_world
