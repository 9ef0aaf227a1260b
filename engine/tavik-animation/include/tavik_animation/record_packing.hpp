#pragma once
// Packing of the per-frame records the animation passes read. The packers work
// on handles already taken from the buffers (`Buffer::render_handle().raw()`)
// so that they are plain functions of their inputs; `AnimationSystem` resolves
// the buffers and uploads the results. Each packer fills arrays reserved for
// exactly its items in one pass. Broken invariants (a skeleton larger than its
// sample, blended samples of different sizes) stop the program.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavik_animation/cluster_skinning_record.h"
#include "tavik_animation/inertialization_record.h"
#include "tavik_animation/node_records.h"
#include "tavik_animation/skeleton_update_record.h"
#include "tavik_animation/skinning_record.h"

namespace tavik_animation {

// ceil(n / 64): the 64-wide groups covering n items, 0 for none.
std::uint32_t group_count(std::uint64_t items);
// The same, but never below one group.
std::uint32_t at_least_one_group(std::uint64_t items);

struct SkeletonUpdateInput {
  SkeletonUpdateRecord handles;
  // The streamed skeleton's bones and the bones its sample was made for.
  std::uint32_t bone_count = 0;
  std::uint32_t sample_bones = 0;
};

struct PackedSkeletonUpdates {
  std::vector<SkeletonUpdateRecord> records;
  std::vector<std::uint32_t> bone_prefix_sums;
  std::uint32_t total_bones = 0;
};
PackedSkeletonUpdates pack_skeleton_updates(std::span<const SkeletonUpdateInput> updates);

struct SkinningInput {
  // The buffers' handles; `joints` is the joints buffer's full handle, of
  // which only the index part reaches the record.
  SkinningRecord handles;
  std::uint32_t vertex_count = 0;
  std::uint32_t aabb_index = 0;
  bool joints_16_bit = false;
};

struct PackedSkinning {
  std::vector<SkinningRecord> records;
  // One entry per record (the groups before it), then the total.
  std::vector<std::uint32_t> group_prefix_sums;
  std::vector<std::uint32_t> vertex_counts;
  std::vector<std::uint32_t> aabb_indices;
  std::uint32_t total_groups = 0;
};
PackedSkinning pack_skinning(std::span<const SkinningInput> instances);

struct InertializationPayload {
  std::uint32_t value = 0;
  std::array<std::array<float, 4>, 5> vectors{};
};

struct InertializationInput {
  std::uint32_t channel_output = 0;
  std::uint32_t channel_count = 0;
  std::uint32_t previous_interpolators = 0;
  std::uint32_t previous_channel_output = 0;
  std::uint32_t previous_channel_count = 0;
  // The motion-matching state's seven buffers, in its order.
  std::optional<std::array<std::uint32_t, 7>> matching{};
  std::uint32_t state = 0;
  float scalar_a = 0;
  float transition_time = 0;
  float delta_time = 0;
  std::uint8_t flag = 0;
  std::optional<InertializationPayload> payload{};
};

struct PackedInertializations {
  std::vector<InertializationRecord> records;
  std::vector<std::uint32_t> channel_prefix_sums;
  std::uint32_t total_channels = 0;
};
PackedInertializations pack_inertializations(std::span<const InertializationInput> requests);

// A node driven by a sample: two values the scene runtime binds the node with
// (its transform slot and the sample channel) and the sample's channel output.
struct NodeBindingInput {
  std::array<std::uint32_t, 2> binding{};
  std::uint32_t buffer = 0;
};
std::vector<NodeAnimationRecord> pack_node_animations(std::span<const NodeBindingInput> nodes);
// `binding` is (bone, node); the record stores it as (node, bone).
std::vector<SkeletonParentingRecord> pack_skeleton_parenting(std::span<const NodeBindingInput> nodes);

struct ClusterSkinningInput {
  std::uint32_t bone_transforms = 0;
  std::uint32_t skin = 0;
  std::uint32_t cluster_count = 0;
  std::uint32_t source_first_page = 0;
  std::uint32_t skinned_first_page = 0;
};

struct PackedClusterSkinning {
  std::vector<ClusterSkinRecord> records;
  // S: the clusters of all records.
  std::uint32_t total_items = 0;
};
// The main pool's `slice_shift` goes into every record beside the first
// page; a first page past 24 bits, a shift past 8 bits or more than 2^32
// clusters stop the program.
PackedClusterSkinning pack_cluster_skinning(std::span<const ClusterSkinningInput> instances, std::uint32_t slice_shift);

// A mesh's cluster skin buffer (cluster_skinning_record.h) from its cluster
// descriptors (16 words a cluster: word 0 its page counted from the mesh's
// first, word 1 its byte offset there, word 2 its vertex and triangle counts)
// and its skin list (two words per cluster vertex, joints then weights, in
// cluster order, as the cooked cluster pages carry it). None when the list
// does not hold exactly one entry per cluster vertex.
std::optional<std::vector<std::uint32_t>> pack_cluster_skin_buffer(std::span<const std::uint32_t> descs,
                                                                   std::span<const std::uint32_t> skin);

// The motion matcher's read-back as 32-bit words, without copying; nothing
// while the read-back has no data. A start that is not 4-byte aligned or a
// size that is not a multiple of 4 stops the program.
std::optional<std::span<const std::uint32_t>> result_words(std::optional<std::span<const std::byte>> bytes);

// Work groups of the passes' dispatches.
struct GroupCounts {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;
  bool operator==(const GroupCounts&) const = default;
};
// Classical skinning over `total_groups` vertex groups, folded into rows of at
// most 65535; nothing for no groups (there is nothing to skin, and the row
// width would be 0).
std::optional<GroupCounts> vertex_skinning_groups(std::uint32_t total_groups);
// The row width the skinning kernel is told, min(T, 65535).
std::uint32_t vertex_skinning_row_width(std::uint32_t total_groups);
// Cluster skinning over `items`, 32768 groups per row.
GroupCounts cluster_skinning_groups(std::uint32_t items);

}  // namespace tavik_animation
