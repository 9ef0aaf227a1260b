#version 460
// Each bone's local matrix: its bind pose with the components the sampled
// channels wrote replaced.
#include "bone_pass_common.glsl"

void updateBone(Bindings bindings, BoneRef ref) {
  RawBuffer outputs = RawBuffer(skeletonHandle(bindings, ref.skeleton, kSkeletonUpdateChannelOutput));
  RawBuffer bindPose = RawBuffer(skeletonHandle(bindings, ref.skeleton, kSkeletonUpdateBindPoseMatrices));
  RwRawBuffer animated = RwRawBuffer(skeletonHandle(bindings, ref.skeleton, kSkeletonUpdateAnimatedBones));
  mat4 local = composeChannelOutput(outputs, ref.bone, loadMat4(bindPose, ref.bone * 64u));
  storeMat4(animated, ref.bone * kAnimatedBoneSize, local);
}
