/*
 * Decides which chunks of a ClusterBLAS batch need building, without touching the GPU. The planner
 * compares the incoming records with a snapshot of those it last planned, and keeps per-chunk
 * limits and a retry flag between calls. Planning advances that snapshot, so the caller has to
 * carry out each plan it receives, reallocations included, for the planner's view to match the
 * real buffers.
 */
#include "tavik_meshlet_rt_world/cluster_blas_batch.hpp"

#include <algorithm>

#include "log_target.hpp"
#include "tavik_foundation/log.hpp"

namespace tavik_meshlet_rt_world {
namespace {
constexpr std::uint64_t kSrcInfoBytes = 16;
constexpr std::uint64_t kDstAddressBytes = 8;
constexpr std::uint64_t kSrcCountBytes = 4;
}  // namespace

// Adds a quarter of headroom, with a floor of 64, then rounds up to whole chunks. For n = 100 the
// wanted size is 125 before rounding; for n = 10 it is 64.
std::uint32_t cluster_blas_capacity(std::uint32_t n) {
  const std::uint64_t wanted = std::max<std::uint64_t>(64, static_cast<std::uint64_t>(n) + n / 4);
  return static_cast<std::uint32_t>((wanted + kChunkSlots - 1) / kChunkSlots * kChunkSlots);
}

// A total of 2000 gives 2500, while a total of 100 gets the floor of 1024.
std::uint32_t chunk_references_capacity(std::uint32_t total) { return std::max(total + total / 4, 1024u); }

// Needs a snapshot of at least `end` records. plan() ensures this by calling it only when the
// record count equals the snapshot size.
bool ClusterBlasBatchPlanner::chunk_differs(std::span<const ClusterBlasSourceRecord> records, std::uint32_t first,
                                            std::uint32_t end) const {
  return !std::equal(records.begin() + first, records.begin() + end, snapshot_.begin() + first);
}

ClusterBlasBatchPlan ClusterBlasBatchPlanner::plan(std::span<const ClusterBlasSourceRecord> records, bool forced) {
  ClusterBlasBatchPlan plan;
  const auto n = static_cast<std::uint32_t>(records.size());
  if (n == 0) {
    // With an empty snapshot the next non-empty input differs in size, so its chunks are all
    // rebuilt. Capacity and chunk limits survive.
    snapshot_.clear();
    return plan;
  }
  if (!has_state_ || capacity_ < n) {
    capacity_ = cluster_blas_capacity(n);
    // A new state starts without allocated chunks, so the remembered limits are dropped and the
    // first valid build of each chunk reallocates.
    chunks_.clear();
    snapshot_.clear();
    has_state_ = true;
    plan.new_state = true;
  }
  plan.capacity = capacity_;
  const bool retry = std::ranges::any_of(chunks_, &Chunk::retry);
  const bool same = n == snapshot_.size() && std::ranges::equal(records, snapshot_);
  if (!forced && same && !retry) return plan;
  const bool changed = forced || n != snapshot_.size();

  plan.chunk_count = (n + kChunkSlots - 1) / kChunkSlots;
  if (chunks_.size() < plan.chunk_count) chunks_.resize(plan.chunk_count);
  for (std::uint32_t c = 0; c < plan.chunk_count; ++c) {
    const std::uint32_t first = c * kChunkSlots;
    const std::uint32_t end = std::min(first + kChunkSlots, n);
    // Pushed for unchanged chunks as well, since the whole count array is uploaded and is indexed
    // by chunk.
    plan.src_counts.push_back(end - first);
    Chunk& chunk = chunks_[c];
    if (!changed && !chunk.retry && !chunk_differs(records, first, end)) continue;
    std::uint64_t total = 0;
    std::uint32_t heaviest = 0;
    std::uint32_t null_slot = 0xFFFFFFFF;
    for (std::uint32_t slot = first; slot < end; ++slot) {
      total += records[slot].cluster_references_count;
      heaviest = std::max(heaviest, records[slot].cluster_references_count);
      if (records[slot].cluster_references == 0 && null_slot == 0xFFFFFFFF) null_slot = slot;
    }
    if (null_slot != 0xFFFFFFFF) {
      TAVIK_ERROR(kLogTarget,
                  "meshlet ClusterBLAS {} batch: malformed input at slot {}: cluster_references_count={} "
                  "cluster_references={:#x}; chunk {} is not built",
                  name_, null_slot, records[null_slot].cluster_references_count, records[null_slot].cluster_references,
                  c);
      // The snapshot below also takes in the malformed records, so the next comparison could find
      // them unchanged. The flag is what brings the chunk back for another attempt.
      chunk.retry = true;
      plan.skipped_chunks.push_back(c);
      continue;
    }
    chunk.retry = false;
    // The sum is kept in 64 bits and clamped, so that a huge total cannot wrap round to a small
    // one that seems to fit.
    const auto total32 = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFF));
    ClusterBlasChunkBuild build{.chunk = c,
                                .first_slot = first,
                                .end_slot = end,
                                .reallocated = false,
                                .references_capacity = chunk.references_capacity,
                                .per_slot_limit = chunk.per_slot_limit,
                                .src_infos_offset = c * kChunkSlots * kSrcInfoBytes,
                                .src_counts_offset = c * kSrcCountBytes,
                                .dst_addresses_offset = c * kChunkSlots * kDstAddressBytes};
    // Either limit can force a reallocation: a chunk may fit in total and still hold one slot
    // heavier than its per-slot limit.
    if (!chunk.exists || chunk.references_capacity < total32 || chunk.per_slot_limit < heaviest) {
      chunk = {.exists = true,
               .retry = false,
               .references_capacity = chunk_references_capacity(total32),
               .per_slot_limit = std::max(heaviest, 1u)};
      build.reallocated = true;
      build.references_capacity = chunk.references_capacity;
      build.per_slot_limit = chunk.per_slot_limit;
    }
    plan.builds.push_back(build);
  }
  snapshot_.assign(records.begin(), records.end());
  for (const ClusterBlasSourceRecord& record : records) plan.total_references += record.cluster_references_count;
  plan.encode = true;
  return plan;
}

}  // namespace tavik_meshlet_rt_world
