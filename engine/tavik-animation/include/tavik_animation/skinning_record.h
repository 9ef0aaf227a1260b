// One skinned mesh of apply_vertex_bones, 36 bytes, packed back to back in the
// "per skeleton data buffer" of classical skinning. The joints word carries
// only the index part of the joints buffer's handle (bits 0-22) and, in bit
// 31, whether the joint indices are 16-bit; the kernel rebuilds a buffer
// handle from the index.
#ifndef TAVIK_ANIMATION_SKINNING_RECORD_H
#define TAVIK_ANIMATION_SKINNING_RECORD_H

#include "record_layout_prelude.h"

TAVIK_ANIMATION_LAYOUT_BEGIN
TAVIK_ANIMATION_CONST kSkinningRecordSize = 36u;
TAVIK_ANIMATION_CONST kSkinningBoneTransforms = 0u;
// Three floats per vertex.
TAVIK_ANIMATION_CONST kSkinningSourcePositions = 4u;
// One packed unit vector per vertex: three snorm10 and a 2-bit sign.
TAVIK_ANIMATION_CONST kSkinningSourceNormals = 8u;
TAVIK_ANIMATION_CONST kSkinningSourceTangents = 12u;
// Four unorm8 weights per vertex.
TAVIK_ANIMATION_CONST kSkinningWeights = 16u;
// Four joint indices per vertex: one word of bytes, or two words of 16-bit halves.
TAVIK_ANIMATION_CONST kSkinningJoints = 20u;
TAVIK_ANIMATION_CONST kSkinningAnimatedPositions = 24u;
TAVIK_ANIMATION_CONST kSkinningAnimatedNormals = 28u;
TAVIK_ANIMATION_CONST kSkinningAnimatedTangents = 32u;

TAVIK_ANIMATION_CONST kJointHandleIndexMask = 0x007FFFFFu;
TAVIK_ANIMATION_CONST kJoints16BitFlag = 0x80000000u;
// Vertices skinned by one group of apply_vertex_bones, and so covered by one
// partial box of "skeletal animation partial AABBs" (six floats: min, max).
TAVIK_ANIMATION_CONST kSkinningGroupSize = 64u;
TAVIK_ANIMATION_CONST kPartialAabbSize = 24u;
TAVIK_ANIMATION_LAYOUT_END

#ifdef __cplusplus
#include <cstddef>
namespace tavik_animation {
struct SkinningRecord {
  std::uint32_t bone_transforms = 0;
  std::uint32_t source_positions = 0;
  std::uint32_t source_normals = 0;
  std::uint32_t source_tangents = 0;
  std::uint32_t weights = 0;
  std::uint32_t joints = 0;
  std::uint32_t animated_positions = 0;
  std::uint32_t animated_normals = 0;
  std::uint32_t animated_tangents = 0;
  bool operator==(const SkinningRecord&) const = default;
};
static_assert(sizeof(SkinningRecord) == layout::kSkinningRecordSize);
static_assert(offsetof(SkinningRecord, bone_transforms) == layout::kSkinningBoneTransforms);
static_assert(offsetof(SkinningRecord, source_positions) == layout::kSkinningSourcePositions);
static_assert(offsetof(SkinningRecord, source_normals) == layout::kSkinningSourceNormals);
static_assert(offsetof(SkinningRecord, source_tangents) == layout::kSkinningSourceTangents);
static_assert(offsetof(SkinningRecord, weights) == layout::kSkinningWeights);
static_assert(offsetof(SkinningRecord, joints) == layout::kSkinningJoints);
static_assert(offsetof(SkinningRecord, animated_positions) == layout::kSkinningAnimatedPositions);
static_assert(offsetof(SkinningRecord, animated_normals) == layout::kSkinningAnimatedNormals);
static_assert(offsetof(SkinningRecord, animated_tangents) == layout::kSkinningAnimatedTangents);
}  // namespace tavik_animation
#endif

#endif
