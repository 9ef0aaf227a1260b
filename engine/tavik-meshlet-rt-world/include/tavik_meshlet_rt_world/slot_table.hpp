#pragma once
// Static cluster-BLAS slots. A mesh staged with a tier list of n entries owns
// n consecutive slots (tier index i at slot first + i), shared by every static
// instance staged the same way and counted by reference; released ranges are
// reused last in, first out by lists of the same length. Render thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace tavik_meshlet_rt_world {

// One cluster BLAS: the CLAS addresses it is built from (8-byte stride).
struct ClusterBlasSourceRecord {
  std::uint32_t cluster_references_count = 0;
  std::uint32_t stride = 8;
  std::uint64_t cluster_references = 0;
  bool operator==(const ClusterBlasSourceRecord&) const = default;
};
static_assert(sizeof(ClusterBlasSourceRecord) == 16);

// A published tier list: GPU address A and per tier (offset, count) in references.
struct TierList {
  std::uint64_t address = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> tiers;
};

class ClusterBlasSlotTable {
 public:
  std::uint32_t acquire(std::uint32_t mesh, const TierList& list);
  void release(std::uint32_t mesh, std::uint32_t tier_count);
  // Points an existing (mesh, tier count) entry at a republished list and
  // rewrites its slots, keeping its first slot and reference count; false
  // when the mesh holds no entry of that length.
  bool republish(std::uint32_t mesh, const TierList& list);

  std::span<const ClusterBlasSourceRecord> source_records() const { return records_; }
  std::span<const std::uint32_t> slot_mesh() const { return slot_mesh_; }
  std::uint32_t reference_total() const { return reference_total_; }
  std::uint32_t reference_count(std::uint32_t mesh, std::uint32_t tier_count) const;
  // (mesh, tier count, first slot) of every entry, for the tier-demand lookup.
  template <typename Visit>
  void for_each_entry(Visit&& visit) const {
    for (const auto& [key, entry] : entries_) visit(key.mesh, key.tier_count, entry.first_slot);
  }

 private:
  struct Key {
    std::uint32_t mesh = 0;
    std::uint32_t tier_count = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(key.mesh) << 32 | key.tier_count);
    }
  };
  struct Entry {
    std::uint64_t address = 0;
    std::uint32_t first_slot = 0;
    std::uint32_t tier_count = 0;
    std::uint32_t references = 0;
  };
  void write_slots(std::uint32_t first, std::uint32_t mesh, const TierList& list);

  std::vector<ClusterBlasSourceRecord> records_;
  std::vector<std::uint32_t> slot_mesh_;
  std::unordered_map<Key, Entry, KeyHash> entries_;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> free_lists_;
  std::uint32_t reference_total_ = 0;
};

// The per-mesh tier demand: none beyond the list or for 0xFFFFFFFF.
std::optional<std::uint32_t> demanded_tier(std::span<const std::uint32_t> demand, std::uint32_t mesh);

}  // namespace tavik_meshlet_rt_world
