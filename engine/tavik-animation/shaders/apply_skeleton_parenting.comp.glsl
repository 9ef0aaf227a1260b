#version 460
// A node attached to a bone: its local transform becomes the bone's
// model-space matrix (the skeleton's chained bones).
#include "node_pass_common.glsl"

mat4 nodeTransform(Bindings bindings, uint at) {
  uint bone = rawLoad(bindings.records, at + kParentingBone);
  RawBuffer chained = RawBuffer(rawLoad(bindings.records, at + kParentingChainedBones));
  return loadMat4(chained, bone * kChainedBoneSize);
}
