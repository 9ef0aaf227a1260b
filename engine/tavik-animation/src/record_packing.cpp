/*
 * Flattens lists of animation work into the records, prefix sums and dispatch sizes that the
 * compute kernels take. The packers keep input order, so entry i of an output array belongs to
 * input i, and a prefix sum holds the running total before that input is added. The group
 * functions at the end turn totals into x by y dispatch grids with a capped width. Nothing is kept
 * between calls; broken preconditions stop at an assertion, while malformed cluster skin data
 * gives an empty optional.
 */
#include "tavik_animation/record_packing.hpp"

#include <algorithm>

#include "tavik_foundation/panic.hpp"

namespace tavik_animation {

namespace {

constexpr std::uint32_t kGroupSize = 64;
// Cap on the x size of a vertex skinning dispatch; larger totals spill into further rows along y.
constexpr std::uint32_t kVertexRowWidth = 65535;
constexpr std::uint32_t kClusterRowWidth = 32768;

// Adding d - 1 before the truncating division rounds up: 65 items in groups of 64 give (65 + 63) /
// 64 = 2, and 0 items give 0. The 64-bit operands keep that sum from wrapping for any 32-bit
// count. d must not be zero.
std::uint32_t ceil_div(std::uint64_t n, std::uint64_t d) { return static_cast<std::uint32_t>((n + d - 1) / d); }

}  // namespace

std::uint32_t group_count(std::uint64_t items) { return ceil_div(items, kGroupSize); }

// Zero items still yield one group here, unlike group_count.
std::uint32_t at_least_one_group(std::uint64_t items) { return std::max<std::uint32_t>(group_count(items), 1); }

// Bone counts 3 and 5 give prefix sums 0 and 3 and a total of 8. There is no closing entry, so the
// end of the last range comes from total_bones.
PackedSkeletonUpdates pack_skeleton_updates(std::span<const SkeletonUpdateInput> updates) {
  PackedSkeletonUpdates packed;
  packed.records.reserve(updates.size());
  packed.bone_prefix_sums.reserve(updates.size());
  for (const SkeletonUpdateInput& update : updates) {
    // An update may cover fewer bones than its sample has, but not more.
    TAVIK_ASSERT(update.bone_count <= update.sample_bones,
                 "assertion failed: num_bones <= skeleton_update.sample.num_bones");
    packed.bone_prefix_sums.push_back(packed.total_bones);
    packed.total_bones += update.bone_count;
    packed.records.push_back(update.handles);
  }
  return packed;
}

// The sums count groups, not vertices, and have one entry more than there are instances. An
// instance without vertices keeps its record and repeats the sum, so indices stay aligned across
// the arrays.
PackedSkinning pack_skinning(std::span<const SkinningInput> instances) {
  PackedSkinning packed;
  packed.records.reserve(instances.size());
  packed.group_prefix_sums.reserve(instances.size() + 1);
  packed.vertex_counts.reserve(instances.size());
  packed.aabb_indices.reserve(instances.size());
  for (const SkinningInput& instance : instances) {
    packed.group_prefix_sums.push_back(packed.total_groups);
    packed.vertex_counts.push_back(instance.vertex_count);
    // Rounding up per instance keeps a group from spanning two meshes: 4 and 70 vertices take 1 +
    // 2 = 3 groups, though 74 together would fit in 2.
    packed.total_groups += group_count(instance.vertex_count);
    SkinningRecord record = instance.handles;
    // The handle is masked first, so a flag bit already present in it cannot survive next to the
    // one chosen here.
    record.joints =
        (record.joints & layout::kJointHandleIndexMask) | (instance.joints_16_bit ? layout::kJoints16BitFlag : 0u);
    packed.records.push_back(record);
  }
  // The closing entry makes sums[i] to sums[i + 1] a valid range for the last instance too. With
  // no instances the array is a single 0.
  packed.group_prefix_sums.push_back(packed.total_groups);
  for (const SkinningInput& instance : instances) packed.aabb_indices.push_back(instance.aabb_index);
  return packed;
}

PackedInertializations pack_inertializations(std::span<const InertializationInput> requests) {
  PackedInertializations packed;
  packed.records.reserve(requests.size());
  packed.channel_prefix_sums.reserve(requests.size());
  for (const InertializationInput& request : requests) {
    // The record stores one channel count for both the current and the previous output, so the two
    // must agree.
    TAVIK_ASSERT_EQ(request.channel_count, request.previous_channel_count);
    packed.channel_prefix_sums.push_back(packed.total_channels);
    packed.total_channels += request.channel_count;
    InertializationRecord record{.channel_output = request.channel_output,
                                 .previous_interpolators = request.previous_interpolators,
                                 .previous_channel_output = request.previous_channel_output,
                                 .state = request.state,
                                 .scalar_a = request.scalar_a,
                                 .transition_time = request.transition_time,
                                 .delta_time = request.delta_time,
                                 .channel_count = request.channel_count,
                                 .has_matching = request.matching.has_value() ? 1u : 0u,
                                 .flag = request.flag};
    // Without a match, all seven entries repeat the handle of the previous interpolators, so no
    // slot is left at zero; has_matching tells the two cases apart.
    std::array<std::uint32_t, 7> matching{};
    matching.fill(request.previous_interpolators);
    if (request.matching) matching = *request.matching;
    // The record keeps the first six handles in an array and the seventh in a field of its own, so
    // both must be written.
    std::copy_n(matching.begin(), 6, record.matching.begin());
    record.matching_last = matching[6];
    if (request.payload) {
      record.payload_value = request.payload->value;
      record.payload_present = 1;
      record.payload = request.payload->vectors;
    } else {
      record.payload[3] = {0.0f, 0.0f, 0.0f, 1.0f};
    }
    packed.records.push_back(record);
  }
  return packed;
}

std::vector<NodeAnimationRecord> pack_node_animations(std::span<const NodeBindingInput> nodes) {
  std::vector<NodeAnimationRecord> records;
  records.reserve(nodes.size());
  for (const NodeBindingInput& node : nodes) records.push_back({node.binding[0], node.binding[1], node.buffer});
  return records;
}

// Takes the same input as pack_node_animations but swaps the binding pair: {5, 9} is stored as 9,
// 5. The order of the two must not be unified.
std::vector<SkeletonParentingRecord> pack_skeleton_parenting(std::span<const NodeBindingInput> nodes) {
  std::vector<SkeletonParentingRecord> records;
  records.reserve(nodes.size());
  for (const NodeBindingInput& node : nodes) records.push_back({node.binding[1], node.binding[0], node.buffer});
  return records;
}

PackedClusterSkinning pack_cluster_skinning(std::span<const ClusterSkinningInput> instances,
                                            std::uint32_t slice_shift) {
  // The shift shares a word with the 24-bit first page, which leaves it eight bits.
  TAVIK_ASSERT(slice_shift < 256, "a slice shift of {} does not fit the cluster skin record", slice_shift);
  PackedClusterSkinning packed;
  packed.records.reserve(instances.size());
  // Summed in 64 bits so that passing the 32-bit range is caught by the assertion in the loop
  // instead of wrapping.
  std::uint64_t items = 0;
  for (const ClusterSkinningInput& instance : instances) {
    TAVIK_ASSERT(instance.source_first_page <= layout::kClusterSkinPageMask,
                 "the first page {} of a skinned mesh does not fit 24 bits", instance.source_first_page);
    // The narrowing of first_item loses nothing, because the previous round already asserted that
    // the sum fits 32 bits.
    packed.records.push_back(
        {.first_item = static_cast<std::uint32_t>(items),
         .item_count = instance.cluster_count,
         .source_pages = instance.source_first_page | (slice_shift << layout::kClusterSkinSliceShiftBit),
         .skinned_first_page = instance.skinned_first_page,
         .skin = instance.skin,
         .bone_transforms = instance.bone_transforms});
    items += instance.cluster_count;
    TAVIK_ASSERT(items <= 0xFFFFFFFFu, "more than 2^32 clusters to skin in one frame");
  }
  packed.total_items = static_cast<std::uint32_t>(items);
  return packed;
}

// Lays out one entry per cluster followed by the skin words. An entry is the first three
// descriptor words plus the index of the cluster's first vertex: clusters of 3 and 5 vertices
// start at 0 and 3, and the skin data must then cover exactly 8 vertices.
std::optional<std::vector<std::uint32_t>> pack_cluster_skin_buffer(std::span<const std::uint32_t> descs,
                                                                   std::span<const std::uint32_t> skin) {
  constexpr std::size_t kDescWords = 16;
  constexpr std::size_t kEntryWords = layout::kClusterSkinEntrySize / 4;
  constexpr std::size_t kVertexWords = layout::kClusterSkinVertexSize / 4;
  const std::size_t clusters = descs.size() / kDescWords;
  std::vector<std::uint32_t> words;
  words.reserve(clusters * kEntryWords + skin.size());
  std::uint64_t vertices = 0;
  for (std::size_t c = 0; c < clusters; ++c) {
    const std::uint32_t* desc = &descs[c * kDescWords];
    words.insert(words.end(), {desc[0], desc[1], desc[2], static_cast<std::uint32_t>(vertices)});
    // Only the low half of the word counts vertices; the upper half is copied into the entry but
    // must stay out of the sum.
    vertices += desc[2] & 0xFFFF;
  }
  // The skin size can be checked only once the loop has summed the vertices. A trailing partial
  // descriptor is not read before this, since the cluster count was rounded down.
  if (descs.size() % kDescWords != 0 || skin.size() != vertices * kVertexWords) return std::nullopt;
  words.insert(words.end(), skin.begin(), skin.end());
  return words;
}

// Returns a view of the caller's bytes without copying, so it is valid only as long as they are.
std::optional<std::span<const std::uint32_t>> result_words(std::optional<std::span<const std::byte>> bytes) {
  if (!bytes) return std::nullopt;
  TAVIK_ASSERT(reinterpret_cast<std::uintptr_t>(bytes->data()) % 4 == 0 && bytes->size() % 4 == 0,
               "the motion matcher's results are read as whole, aligned 32-bit words");
  return std::span<const std::uint32_t>(reinterpret_cast<const std::uint32_t*>(bytes->data()), bytes->size() / 4);
}

std::uint32_t vertex_skinning_row_width(std::uint32_t total_groups) { return std::min(total_groups, kVertexRowWidth); }

// 70000 groups become 65535 x 2 x 1, so the grid can hold more groups than were asked for. Zero
// must leave early, because the width would be zero and the division would fail.
std::optional<GroupCounts> vertex_skinning_groups(std::uint32_t total_groups) {
  if (total_groups == 0) return std::nullopt;
  const std::uint32_t width = vertex_skinning_row_width(total_groups);
  return GroupCounts{width, ceil_div(total_groups, width), 1};
}

// Items are used as groups directly, without dividing by the group size. The divisor is a
// constant, so zero items simply give 0 x 0 x 1.
GroupCounts cluster_skinning_groups(std::uint32_t items) {
  return {std::min(items, kClusterRowWidth), ceil_div(items, kClusterRowWidth), 1};
}

}  // namespace tavik_animation
