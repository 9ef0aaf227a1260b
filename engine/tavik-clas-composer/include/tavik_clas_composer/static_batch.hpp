#pragma once
// Planning of one frame's static CLAS batch: which clusters of an admitted mesh
// are built (the union of the cuts of its needed tiers, each cluster once, in
// order of first appearance), the slots each tier's cut takes, and the 32-byte
// cluster table record the fill kernel reads per cluster.

#include <array>
#include <cstdint>
#include <span>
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

struct ClusterTableEntry {
  std::uint32_t cluster_ref = 0;  // global
  std::uint32_t page_base = 0;
  std::uint32_t first_vertex = 0;  // in the batch's position scratch
  std::uint32_t omm_index_size_word = 0;
  std::uint64_t omm_array_address = 0;
  std::uint64_t omm_index_address = 0;
};
inline constexpr std::size_t kClusterTableEntryBytes = 32;
std::array<std::uint8_t, kClusterTableEntryBytes> pack(const ClusterTableEntry& entry);

// Measured CLAS sizes from the sorted destination addresses of one batch: the
// differences of consecutive addresses, the last CLAS given their median.
// Sorted ascending; empty for fewer than two clusters.
std::vector<std::uint64_t> clas_sizes(std::span<const std::uint64_t> dst_addresses);

}  // namespace tavik_clas_composer
