#version 460
// Each bone's skinning matrix, chained × inverse bind, as three rows of four floats.
#include "bone_pass_common.glsl"

void updateBone(Bindings bindings, BoneRef ref) {
  RawBuffer chained = RawBuffer(skeletonHandle(bindings, ref.skeleton, kSkeletonUpdateChainedBones));
  RawBuffer ibms = RawBuffer(skeletonHandle(bindings, ref.skeleton, kSkeletonUpdateIbms));
  RwRawBuffer transforms = RwRawBuffer(skeletonHandle(bindings, ref.skeleton, kSkeletonUpdateBoneTransforms));
  mat4 m = loadMat4(chained, ref.bone * kChainedBoneSize) * loadMat4(ibms, ref.bone * 64u);
  for (uint row = 0u; row < 3u; ++row) {
    storeVec4(transforms, ref.bone * kBoneTransformSize + row * 16u, vec4(m[0][row], m[1][row], m[2][row], m[3][row]));
  }
}
