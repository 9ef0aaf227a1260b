// One skeleton of the bone passes (apply_bone_animation,
// apply_skeleton_hierarchy, update_bones): seven bindless buffer handles,
// 28 bytes, packed back to back in the "per skeleton data buffer". The
// passes run over the concatenated bones of all skeletons; the "bone prefix
// sums buffer" (one u32 per skeleton, the bones before it) maps a global bone
// back to its skeleton.
#ifndef TAVIK_ANIMATION_SKELETON_UPDATE_RECORD_H
#define TAVIK_ANIMATION_SKELETON_UPDATE_RECORD_H

#include "record_layout_prelude.h"

TAVIK_ANIMATION_LAYOUT_BEGIN
TAVIK_ANIMATION_CONST kSkeletonUpdateRecordSize = 28u;
// The sample's channel outputs (one ChannelOutput per bone).
TAVIK_ANIMATION_CONST kSkeletonUpdateChannelOutput = 0u;
// The skeleton's bind-pose matrices (16 floats, column-major, per bone).
TAVIK_ANIMATION_CONST kSkeletonUpdateBindPoseMatrices = 4u;
// Written by apply_bone_animation: each bone's local matrix.
TAVIK_ANIMATION_CONST kSkeletonUpdateAnimatedBones = 8u;
// The skeleton's parent indices, 0xFFFFFFFF for a root.
TAVIK_ANIMATION_CONST kSkeletonUpdateParentIndices = 12u;
// Written by apply_skeleton_hierarchy: each bone's model-space matrix.
TAVIK_ANIMATION_CONST kSkeletonUpdateChainedBones = 16u;
// The skeleton's inverse bind matrices.
TAVIK_ANIMATION_CONST kSkeletonUpdateIbms = 20u;
// Written by update_bones: chained × inverse bind, as 3×4 row-major (48 bytes).
TAVIK_ANIMATION_CONST kSkeletonUpdateBoneTransforms = 24u;
TAVIK_ANIMATION_LAYOUT_END

#ifdef __cplusplus
#include <cstddef>
namespace tavik_animation {
struct SkeletonUpdateRecord {
  std::uint32_t channel_output = 0;
  std::uint32_t bind_pose_matrices = 0;
  std::uint32_t animated_bones = 0;
  std::uint32_t parent_indices = 0;
  std::uint32_t chained_bones = 0;
  std::uint32_t ibms = 0;
  std::uint32_t bone_transforms = 0;
  bool operator==(const SkeletonUpdateRecord&) const = default;
};
static_assert(sizeof(SkeletonUpdateRecord) == layout::kSkeletonUpdateRecordSize);
static_assert(offsetof(SkeletonUpdateRecord, channel_output) == layout::kSkeletonUpdateChannelOutput);
static_assert(offsetof(SkeletonUpdateRecord, bind_pose_matrices) == layout::kSkeletonUpdateBindPoseMatrices);
static_assert(offsetof(SkeletonUpdateRecord, animated_bones) == layout::kSkeletonUpdateAnimatedBones);
static_assert(offsetof(SkeletonUpdateRecord, parent_indices) == layout::kSkeletonUpdateParentIndices);
static_assert(offsetof(SkeletonUpdateRecord, chained_bones) == layout::kSkeletonUpdateChainedBones);
static_assert(offsetof(SkeletonUpdateRecord, ibms) == layout::kSkeletonUpdateIbms);
static_assert(offsetof(SkeletonUpdateRecord, bone_transforms) == layout::kSkeletonUpdateBoneTransforms);
}  // namespace tavik_animation
#endif

#endif
