#pragma once
// Planning of one frame's static CLAS batch: which clusters of an admitted mesh
// are built (the union of the cuts of its needed tiers, each cluster once, in
// order of first appearance), the slots each tier's cut takes, and the
// cluster table the fill kernel "cs-fill-clas-cluster-src-infos" reads.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik_clas_composer/tier_plan.hpp"

namespace tavik_clas_composer {

// A batch takes further meshes only while it holds at most this many clusters.
inline constexpr std::uint32_t kMaxBatchClusters = 4096;

// Per built tier (first built tier to the coarsest) the slots of its cut.
struct TierBuildRecord {
  std::vector<std::vector<std::uint32_t>> tier_slots;
  std::vector<std::vector<std::uint32_t>> tier_levels;
  std::uint32_t first_tier = 0;
  std::int32_t finest_exponent = 0;
  Sphere root_sphere;
};

struct TieredBuild {
  std::vector<std::uint32_t> clusters;  // plan cluster index per slot
  TierBuildRecord record;
};

// One admitted mesh of the frame's batch.
struct ClasBatchEntry {
  std::uint32_t mesh = 0;
  std::uint32_t first_tier = 0;  // 0 for a whole-mesh build
  std::uint32_t first_slot = 0;  // in the batch's destination addresses
  std::uint32_t page_base = 0;
  std::vector<ClusterBuildInfo> clusters;  // cluster_ref global
  std::optional<TierBuildRecord> record;
  // Opacity micromaps attached to the entry's CLASes; all zero without.
  bool has_omm = false;
  std::uint64_t omm_array_address = 0;
  std::uint64_t omm_index_address = 0;
  std::uint32_t omm_index_size_word = 0;  // index size << 16 | index size
  // Per entry of `clusters`, its first micromap index; absent: 0 for each.
  std::optional<std::vector<std::uint32_t>> omm_index_offsets;
};

// The micromap words of an entry whose mesh has micromaps with `index_format`.
constexpr std::uint32_t omm_index_size_word(std::uint32_t index_format) {
  const std::uint32_t size = micromap_index_size(index_format);
  return size << 16 | size;
}

struct StaticBatchPlan {
  std::uint64_t batch_id = 0;
  std::vector<ClasBatchEntry> entries;
  std::uint32_t cluster_count = 0;
};

// Reused for every mesh of a frame: the per-cluster slot map is grown to the
// largest mesh and reset after each one.
class SlotPlanner {
 public:
  TieredBuild plan(const ClasTierPlan& plan, std::uint32_t first_tier);
  // Every cluster once, slot i = cluster i, with all tiers recorded when there are any.
  static TieredBuild plan_whole(const ClasTierPlan& plan);

 private:
  std::vector<std::uint32_t> slot_of_;
};

// Number of clusters a tiered build from `first_tier` takes before shared
// clusters are merged: the sum of the cut sizes, used for the batch cap.
std::uint32_t tiered_cluster_total(const ClasTierPlan& plan, std::uint32_t first_tier);

// Rebases a mesh-relative cluster reference onto the mesh's first page; a page
// beyond the 24-bit field ends the program.
std::uint32_t global_cluster_ref(std::uint32_t cluster_ref, std::uint32_t page_base);

// What the fill kernel reads of one cluster of the batch. A page carries no
// directory of its clusters, so the entry says where the cluster's data
// starts in its page and how much of it there is.
struct ClusterTableEntry {
  std::uint32_t cluster_ref = 0;  // global
  std::uint32_t page_base = 0;
  std::uint32_t first_vertex = 0;  // in the batch's position scratch
  std::uint32_t omm_index_size_word = 0;
  std::uint64_t omm_array_address = 0;
  std::uint64_t omm_index_address = 0;
  std::uint32_t page_offset = 0;
  std::uint32_t vertex_count = 0;
  std::uint32_t triangle_count = 0;
  std::uint32_t first_index_byte = 0;  // in the position scratch, 4-byte aligned
};
inline constexpr std::size_t kClusterTableEntryBytes = 48;
std::array<std::uint8_t, kClusterTableEntryBytes> pack(const ClusterTableEntry& entry);

// The batch's cluster table and the layout of its position scratch: the
// positions of every cluster (12 bytes a vertex, in batch order), then the
// indices of every cluster (three bytes a triangle, each cluster's starting
// on a word). An entry with micromaps gives each of its clusters the entry's
// micromap words, the index address advanced by the cluster's first
// micromap index times the index size; the others' stay zero.
struct ClusterTable {
  std::vector<ClusterTableEntry> entries;
  std::uint64_t scratch_bytes = 4;  // 4 when there are no clusters
};
ClusterTable cluster_table(const StaticBatchPlan& plan);

// Measured CLAS sizes from the sorted destination addresses of one batch: the
// differences of consecutive addresses, the last CLAS given their median.
// Sorted ascending; empty for fewer than two clusters.
std::vector<std::uint64_t> clas_sizes(std::span<const std::uint64_t> dst_addresses);

// Sizes of built CLASes in 128-byte buckets, the last one for 8064 bytes and more.
inline constexpr std::size_t kClasSizeBuckets = 64;
inline constexpr std::uint64_t kClasSizeBucketBytes = 128;

// What one batch's address read-back measured.
struct ClasSizeMeasure {
  std::uint32_t clusters = 0;
  std::vector<std::uint64_t> sizes;  // sorted ascending
  std::uint64_t actual_bytes = 0;    // their sum
  std::array<std::uint32_t, kClasSizeBuckets> histogram{};
};
ClasSizeMeasure measure_clas_sizes(std::span<const std::uint64_t> dst_addresses);

// The composer's running totals over every measured batch.
struct ClasPackingStats {
  std::uint64_t built_clusters = 0;
  std::uint64_t built_clas_bytes = 0;  // sum of the measured CLAS sizes
  std::uint64_t built_slab_bytes = 0;  // sum of the measured batches' slabs
};

// The debug line of one measured batch, `running` already including it.
std::string clas_sizes_line(const ClasSizeMeasure& measure, std::uint64_t slab_bytes, const ClasPackingStats& running);

}  // namespace tavik_clas_composer
