// The two 12-byte records that move scene nodes: a node driven by an
// animation sample (apply_node_animation, "Node animation GPU constants") and
// a node attached to a bone of a skeleton (apply_skeleton_parenting,
// "Skeleton parenting GPU constants").
#ifndef TAVIK_ANIMATION_NODE_RECORDS_H
#define TAVIK_ANIMATION_NODE_RECORDS_H

#include "record_layout_prelude.h"

TAVIK_ANIMATION_LAYOUT_BEGIN
TAVIK_ANIMATION_CONST kNodeRecordSize = 12u;
// Node animation: the node's transform slot and the sample channel it takes.
TAVIK_ANIMATION_CONST kNodeAnimationNode = 0u;
TAVIK_ANIMATION_CONST kNodeAnimationChannel = 4u;
TAVIK_ANIMATION_CONST kNodeAnimationChannelOutput = 8u;
// Skeleton parenting: the node's transform slot, the bone, the skeleton's chained bones.
TAVIK_ANIMATION_CONST kParentingNode = 0u;
TAVIK_ANIMATION_CONST kParentingBone = 4u;
TAVIK_ANIMATION_CONST kParentingChainedBones = 8u;
TAVIK_ANIMATION_LAYOUT_END

#ifdef __cplusplus
#include <cstddef>
namespace tavik_animation {
struct NodeAnimationRecord {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::uint32_t channel_output = 0;
  bool operator==(const NodeAnimationRecord&) const = default;
};
static_assert(sizeof(NodeAnimationRecord) == layout::kNodeRecordSize);
static_assert(offsetof(NodeAnimationRecord, channel_output) == layout::kNodeAnimationChannelOutput);

struct SkeletonParentingRecord {
  std::uint32_t node = 0;
  std::uint32_t bone = 0;
  std::uint32_t chained_bones = 0;
  bool operator==(const SkeletonParentingRecord&) const = default;
};
static_assert(sizeof(SkeletonParentingRecord) == layout::kNodeRecordSize);
static_assert(offsetof(SkeletonParentingRecord, node) == layout::kParentingNode);
static_assert(offsetof(SkeletonParentingRecord, bone) == layout::kParentingBone);
static_assert(offsetof(SkeletonParentingRecord, chained_bones) == layout::kParentingChainedBones);
}  // namespace tavik_animation
#endif

#endif
