#version 460
// One group per skinned mesh: its partial boxes (its range of the group
// prefix sums) reduced to one box, written at the mesh's slot of the node
// box buffer (six floats: minimum, then maximum). A mesh without vertices
// leaves its slot alone.
#include "animation_common.glsl"
#include "box_reduction.glsl"
#include "skinning_record.h"

struct Bindings {
  RawBuffer groupPrefixSums;
  RawBuffer aabbIndices;
  RawBuffer partialAabbs;
  RwRawBuffer nodeAabbs;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings bindings = loadBindings();
  uint record = gl_WorkGroupID.x;
  if (record >= userData0) return;
  uint first = rawLoad(bindings.groupPrefixSums, record * 4u);
  uint end = rawLoad(bindings.groupPrefixSums, record * 4u + 4u);
  if (first == end) return;
  uint lane = gl_LocalInvocationID.x;
  vec3 lower = kEmptyBoxMin;
  vec3 upper = -lower;
  for (uint g = first + lane; g < end; g += 64u) {
    lower = min(lower, loadVec3(bindings.partialAabbs, g * kPartialAabbSize));
    upper = max(upper, loadVec3(bindings.partialAabbs, g * kPartialAabbSize + 12u));
  }
  reduceBoxes(lane, lower, upper);
  if (lane == 0u) {
    uint slot = rawLoad(bindings.aabbIndices, record * 4u);
    storeVec3(bindings.nodeAabbs, slot * 24u, boxMin[0]);
    storeVec3(bindings.nodeAabbs, slot * 24u + 12u, boxMax[0]);
  }
}
