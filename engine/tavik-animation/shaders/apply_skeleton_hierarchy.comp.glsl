#version 460
// Each bone's model-space matrix: the product of the local matrices along its
// chain of parents. Every thread walks its own chain, so no bone waits for
// another; a chain longer than the skeleton (a cycle in damaged data) stops
// at the skeleton's size.
#include "bone_pass_common.glsl"

void updateBone(Bindings bindings, BoneRef ref) {
  RawBuffer animatedRead = RawBuffer(skeletonHandle(bindings, ref.skeleton, kSkeletonUpdateAnimatedBones));
  RawBuffer parents = RawBuffer(skeletonHandle(bindings, ref.skeleton, kSkeletonUpdateParentIndices));
  RwRawBuffer chained = RwRawBuffer(skeletonHandle(bindings, ref.skeleton, kSkeletonUpdateChainedBones));
  uint bones = (ref.skeleton + 1u < userData1 ? rawLoad(bindings.bonePrefixSums, (ref.skeleton + 1u) * 4u)
                                              : userData0) - rawLoad(bindings.bonePrefixSums, ref.skeleton * 4u);
  mat4 m = loadMat4(animatedRead, ref.bone * kAnimatedBoneSize);
  uint parent = rawLoad(parents, ref.bone * 4u);
  for (uint step = 0u; step < bones && parent < bones; ++step) {
    m = loadMat4(animatedRead, parent * kAnimatedBoneSize) * m;
    parent = rawLoad(parents, parent * 4u);
  }
  storeMat4(chained, ref.bone * kChainedBoneSize, m);
}
