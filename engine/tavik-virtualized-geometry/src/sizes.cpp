/*
 * Turns counts and settings into buffer sizes, capacities and dispatch group counts for the
 * meshlet passes. The functions share no mutable state, and they floor, cap or saturate where a
 * zero or huge input would otherwise give an unusable number.
 */
#include "tavik_virtualized_geometry/sizes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace tavik_virtualized_geometry {
namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturating_multiply(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t product = std::uint64_t{a} * b;
  return product > kU32Max ? kU32Max : static_cast<std::uint32_t>(product);
}

std::uint64_t next_power_of_two(std::uint64_t value) { return std::bit_ceil(std::max<std::uint64_t>(value, 1)); }

}  // namespace

// Saturating at both steps keeps a huge factor from wrapping round to a tiny capacity.
std::uint32_t factor_capacity(std::uint32_t capacity_factor, std::uint32_t pool_page_count) {
  return saturating_multiply(capacity_factor, saturating_multiply(pool_page_count, kClustersPerPage));
}

std::uint32_t cluster_capacity(const ClusterCapacityInputs& inputs) {
  const auto absolute = static_cast<std::uint32_t>(std::min<std::uint64_t>(inputs.absolute_capacity, kU32Max));
  std::uint32_t cap =
      std::min({inputs.world_cluster_count, factor_capacity(inputs.capacity_factor, inputs.pool_page_count), absolute});
  cap = std::min(std::max(cap, 1U), kMaxClusterCapacity);
  // Rounds up to a multiple of 64 after the limits are applied, so the result can pass them: 100
  // clusters give 163 / 64 * 64 = 128, and 0 gives 64.
  return (cap + 63U) / 64U * 64U;
}

// A setting of 27 gives 2^27 bits, which is 16777216 bytes, and the mask 134217727.
VisibilityFlags visibility_flags(std::uint32_t log2_setting) {
  const std::uint32_t log2 = std::clamp(log2_setting, 16U, 31U);
  const std::uint64_t bits = std::uint64_t{1} << log2;
  return {log2, bits >> 3, static_cast<std::uint32_t>(bits - 1)};
}

float seed_angle_tangent(float degrees) {
  // NaN falls to 0 as well: max(NaN, 0) keeps the 0.
  const float clamped = std::min(std::max(degrees, 0.0F), 45.0F);
  return std::tan(clamped * 0.017453292F);
}

std::uint32_t phase_2_cull_param(std::uint32_t setting) { return std::clamp(setting, 2U, 8U); }

std::uint32_t seed_count(std::uint32_t setting) { return std::max(setting, 1U); }

// For 100 instances and a capacity of 128 this gives 512 bytes of seed state, 1024-byte queues,
// 256 dedup slots and 2 seed groups. The floors keep the per-instance buffers non-empty at zero
// instances.
LodSelectionSizes lod_selection_sizes(std::uint32_t instance_count, std::uint32_t cluster_capacity,
                                      std::uint32_t water_capacity, bool skinned, bool water) {
  const std::uint64_t n = instance_count;
  LodSelectionSizes sizes;
  sizes.instance_lod_bounds = 16 * std::max<std::uint64_t>(n, 1);
  sizes.seed_state = n < 2 ? 4 : 4 * next_power_of_two(n);
  sizes.skinned_posed_bounds = skinned ? 16 * std::max<std::uint64_t>(n, 1) : 16;
  sizes.queue = 8 * std::uint64_t{cluster_capacity};
  sizes.water_surviving = water ? 8 * std::uint64_t{std::max(water_capacity, 1U)} : 8;
  sizes.dedup_slots = static_cast<std::uint32_t>(next_power_of_two(2 * std::uint64_t{cluster_capacity}));
  sizes.dedup_table = 8 * std::uint64_t{sizes.dedup_slots};
  sizes.histogram = 4 * n + 256;
  sizes.seed_groups = std::max<std::uint32_t>(static_cast<std::uint32_t>((n + 63) / 64), 1);
  return sizes;
}

// 40000 groups become 32768 by 2, which is 65536, so the kernel can run for more groups than were
// asked for.
GroupCounts fold_groups(std::uint32_t groups) {
  return {std::min(groups, 32768U), static_cast<std::uint32_t>((std::uint64_t{groups} + 32767) / 32768), 1};
}

// Finds the highest level that has instances; levels 0 and 1 both give 1.
std::uint32_t descend_level_count(const std::uint32_t (&instances_per_level)[32]) {
  for (std::uint32_t level = 31; level >= 2; --level) {
    if (instances_per_level[level] != 0) return level;
  }
  return 1;
}

}  // namespace tavik_virtualized_geometry
