#pragma once
// Per-group tables of a mesh's meshlet clusters in the cluster pool. A cluster
// reference (`cluster_ref`) names a 256-slot page (upper 24 bits) and a slot
// (lower 8 bits); clusters form groups in a level-of-detail hierarchy where a
// cluster may name a child group. `ClusterGroupTable::build` turns a mesh's
// cluster records into what the runtime needs per group (page, first reference,
// count, the error and bounds of the cluster above it, its child groups in
// compressed form) and enforces the packing rule the runtime relies on: a
// group's clusters are one unbroken run of slots in a single page; mesh data
// that breaks it is malformed and stops the program. Plain values.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tavik_model_api {

inline constexpr std::uint32_t kNoChildGroup = 0xFFFFFFFF;
inline constexpr std::uint32_t kNoPage = 0xFFFFFFFF;

using ClusterBounds = std::array<std::uint8_t, 16>;

// The cluster fields the group table reads.
struct ClusterRecord {
  std::uint32_t cluster_ref = 0;
  ClusterBounds bounds{};
  std::uint16_t error = 0;  // IEEE 754 half-precision bits
  std::uint32_t group = 0;
  std::uint32_t child_group = kNoChildGroup;
};

// The exact widening of IEEE 754 half-precision bits (zeros, subnormals, infinities and NaNs keep class and sign).
float half_to_float(std::uint16_t bits);

// Child lists of all groups, concatenated: group g's list is children[offsets[g] .. offsets[g + 1]).
struct ChildLists {
  std::vector<std::uint32_t> offsets{0};
  std::vector<std::uint32_t> children;

  // The child groups of `group`, ascending; `group` must be below the group count.
  std::span<const std::uint32_t> of(std::uint32_t group) const;
};

struct ClusterGroupTable {
  std::vector<float> parent_error;
  std::vector<ClusterBounds> parent_bounds;
  std::vector<std::uint32_t> page;
  std::vector<std::uint32_t> first_ref;
  std::vector<std::uint32_t> cluster_count;
  ChildLists child_lists;

  // A record's child group must be kNoChildGroup or below the group count; otherwise, or when a
  // group's clusters are not one slot run in one page, the program stops.
  static ClusterGroupTable build(std::span<const ClusterRecord> clusters);

  std::size_t group_count() const { return page.size(); }
  std::span<const std::uint32_t> children(std::uint32_t group) const { return child_lists.of(group); }
};

// A mesh's packed cluster data: its cluster records and the child lists of its groups, read the same way.
struct PackedClusterData {
  std::vector<ClusterRecord> clusters;
  ChildLists child_lists;

  std::span<const std::uint32_t> children(std::uint32_t group) const { return child_lists.of(group); }
};

}  // namespace tavik_model_api
