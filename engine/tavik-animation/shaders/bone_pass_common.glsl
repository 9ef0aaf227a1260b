// The three bone passes run over the concatenated bones of all skeletons:
// a global bone is found in its skeleton through the bone prefix sums.
#ifndef TAVIK_ANIMATION_BONE_PASS_COMMON_GLSL
#define TAVIK_ANIMATION_BONE_PASS_COMMON_GLSL

#include "animation_common.glsl"
#include "skeleton_update_record.h"

struct Bindings {
  RawBuffer bonePrefixSums;
  RawBuffer perSkeletonData;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

struct BoneRef {
  uint skeleton;
  uint bone;
};

// The skeleton whose range holds `globalBone`: the last prefix sum not above it.
BoneRef findBone(Bindings bindings, uint globalBone, uint skeletonCount) {
  uint lo = 0u, hi = skeletonCount;
  while (hi - lo > 1u) {
    uint mid = (lo + hi) / 2u;
    if (rawLoad(bindings.bonePrefixSums, mid * 4u) <= globalBone) lo = mid; else hi = mid;
  }
  return BoneRef(lo, globalBone - rawLoad(bindings.bonePrefixSums, lo * 4u));
}

uint skeletonHandle(Bindings bindings, uint skeleton, uint field) {
  return rawLoad(bindings.perSkeletonData, skeleton * kSkeletonUpdateRecordSize + field);
}

// The pass's work on one bone; userData0 is the total bone count, userData1 the skeleton count.
void updateBone(Bindings bindings, BoneRef ref);

void main() {
  Bindings bindings = loadBindings();
  uint globalBone = gl_GlobalInvocationID.x;
  if (globalBone >= userData0 || userData1 == 0u) return;
  updateBone(bindings, findBone(bindings, globalBone, userData1));
}

#endif
