#pragma once
// The CPU side of the cluster passes' sizing: the cluster work capacity, the
// visibility-flags buffer, the buffers of level-of-detail selection and the
// dispatch shapes. Pure functions of the values they are given (toggle values
// are passed in, so the rules can be checked without the registry); safe on
// any thread. Every product saturates at 2^32 - 1, so no input overflows.

#include <cstdint>

namespace tavik_virtualized_geometry {

// The largest cluster capacity before rounding up to a multiple of 64.
inline constexpr std::uint32_t kMaxClusterCapacity = 0xFFFFFC0;
// Cluster pages are 55 clusters apiece for the factor cap.
inline constexpr std::uint32_t kClustersPerPage = 55;

struct ClusterCapacityInputs {
  std::uint32_t world_cluster_count = 0;       // the clusters the raster world sums over its instances
  std::uint32_t pool_page_count = 0;           // pages of the cluster world's main pool
  std::uint32_t capacity_factor = 16;          // meshlet-cluster-capacity-factor
  std::uint64_t absolute_capacity = 12582912;  // meshlet-cluster-capacity
};

// min(world, factor x pages x 55, absolute), at least 1, at most
// kMaxClusterCapacity, then rounded up to a multiple of 64.
std::uint32_t cluster_capacity(const ClusterCapacityInputs& inputs);
// The factor cap alone: factor x (pages x 55), each product saturating.
std::uint32_t factor_capacity(std::uint32_t capacity_factor, std::uint32_t pool_page_count);

struct VisibilityFlags {
  std::uint32_t log2 = 16;  // bits = 2^log2, log2 in 16..31
  std::uint64_t size_in_bytes = 0;
  std::uint32_t mask = 0;  // 2^log2 - 1, the index mask of the cull constants
};
VisibilityFlags visibility_flags(std::uint32_t log2_setting);

// tan(clamp(degrees, 0, 45)) of the seed constants.
float seed_angle_tangent(float degrees);
// meshlet-phase-2-cull-param clamped to 2..8.
std::uint32_t phase_2_cull_param(std::uint32_t setting);
// meshlet-seed-count with 0 taken as 1.
std::uint32_t seed_count(std::uint32_t setting);

// Byte sizes of the per-frame buffers of level-of-detail selection for N
// instances, capacity C (a multiple of 64) and water capacity W.
struct LodSelectionSizes {
  std::uint64_t instance_lod_bounds = 0;   // 16 x max(N, 1)
  std::uint64_t seed_state = 0;            // 4 if N < 2, else 4 x next power of two of N
  std::uint64_t skinned_posed_bounds = 0;  // 16 x max(N, 1) with skinned instances, else 16
  std::uint64_t queue = 0;                 // 8 x C, each of A, B, surviving and emit queue
  std::uint64_t water_surviving = 0;       // 8 x W with the water flag, else 8
  std::uint32_t dedup_slots = 0;           // smallest power of two >= 2 C
  std::uint64_t dedup_table = 0;           // 8 x slots
  std::uint64_t histogram = 0;             // 4 x N + 256
  std::uint32_t seed_groups = 0;           // max(ceil(N / 64), 1)
};
LodSelectionSizes lod_selection_sizes(std::uint32_t instance_count, std::uint32_t cluster_capacity,
                                      std::uint32_t water_capacity, bool skinned, bool water);

// g groups of a list kernel folded as x = min(g, 32768), y = ceil(g / 32768), z = 1.
struct GroupCounts {
  std::uint32_t x = 1, y = 1, z = 1;
  friend constexpr bool operator==(const GroupCounts&, const GroupCounts&) = default;
};
GroupCounts fold_groups(std::uint32_t groups);

// Levels of the descent: the largest hierarchy depth among the instances,
// from a count of instances per depth 0..31; depths 0 and 1 both give 1.
std::uint32_t descend_level_count(const std::uint32_t (&instances_per_level)[32]);

}  // namespace tavik_virtualized_geometry
