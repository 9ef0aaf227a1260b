#pragma once
// Which cluster BLASes of a batch ("static" or "skinned") are built this
// frame. A batch is cut into chunks of 2048 slots, one cluster-BLAS object
// each; only chunks whose source records changed are rebuilt, and a chunk's
// storage is reallocated only when its references outgrow it. A dirty chunk
// holding a slot without CLAS references is not built (the build would read
// address 0): it is logged and tried again on the next encode. Render thread only.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tavik_meshlet_rt_world/slot_table.hpp"

namespace tavik_meshlet_rt_world {

inline constexpr std::uint32_t kChunkSlots = 2048;

// Slot capacity for n slots: max(64, n + n / 4) rounded up to whole chunks.
std::uint32_t cluster_blas_capacity(std::uint32_t n);
// References a chunk is sized for: total + total / 4, at least 1024.
std::uint32_t chunk_references_capacity(std::uint32_t total);

struct ClusterBlasChunkBuild {
  std::uint32_t chunk = 0;
  std::uint32_t first_slot = 0;
  std::uint32_t end_slot = 0;
  bool reallocated = false;
  std::uint32_t references_capacity = 0;
  std::uint32_t per_slot_limit = 0;
  // Byte offsets of the chunk's build inputs and outputs.
  std::uint64_t src_infos_offset = 0;
  std::uint64_t src_counts_offset = 0;
  std::uint64_t dst_addresses_offset = 0;
};

struct ClusterBlasBatchPlan {
  bool encode = false;     // anything to upload and build
  bool new_state = false;  // arrays were (re)created for `capacity`
  std::uint32_t capacity = 0;
  std::uint32_t chunk_count = 0;
  std::vector<std::uint32_t> src_counts;  // slots per chunk
  std::vector<ClusterBlasChunkBuild> builds;
  std::vector<std::uint32_t> skipped_chunks;  // dirty but holding null references
  std::uint32_t total_references = 0;
};

class ClusterBlasBatchPlanner {
 public:
  explicit ClusterBlasBatchPlanner(std::string name) : name_(std::move(name)) {}
  ClusterBlasBatchPlan plan(std::span<const ClusterBlasSourceRecord> records, bool forced);
  bool has_state() const { return has_state_; }

 private:
  struct Chunk {
    bool exists = false;
    bool retry = false;
    std::uint32_t references_capacity = 0;
    std::uint32_t per_slot_limit = 0;
  };
  bool chunk_differs(std::span<const ClusterBlasSourceRecord> records, std::uint32_t first, std::uint32_t end) const;

  std::string name_;
  bool has_state_ = false;
  std::uint32_t capacity_ = 0;
  std::vector<Chunk> chunks_;
  std::vector<ClusterBlasSourceRecord> snapshot_;
};

}  // namespace tavik_meshlet_rt_world
