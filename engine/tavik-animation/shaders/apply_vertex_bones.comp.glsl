#version 460
// Classical skinning: the vertex groups of 64 of all meshes of the frame are
// concatenated and laid out row by row (W groups per row, userData1), the
// group prefix sums map a group back to its mesh. Each vertex is moved by its
// four weighted bone matrices; each group leaves one partial box of its
// skinned positions (empty where it holds no vertex).
#include "animation_common.glsl"
#include "box_reduction.glsl"
#include "skinning_record.h"

struct Bindings {
  RawBuffer groupPrefixSums;  // record count + 1 entries
  RawBuffer perSkeletonData;
  RawBuffer vertexCounts;
  RwRawBuffer partialAabbs;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

uint recordHandle(Bindings bindings, uint record, uint field) {
  return rawLoad(bindings.perSkeletonData, record * kSkinningRecordSize + field);
}

void main() {
  Bindings bindings = loadBindings();
  uint recordCount = userData0;
  uint rowWidth = userData1;
  uint totalGroups = userData2;
  uint group = gl_WorkGroupID.y * rowWidth + gl_WorkGroupID.x;
  // The last row may reach past the groups; the whole group leaves together.
  if (group >= totalGroups || recordCount == 0u) return;

  uint lo = 0u, hi = recordCount;
  while (hi - lo > 1u) {
    uint mid = (lo + hi) / 2u;
    if (rawLoad(bindings.groupPrefixSums, mid * 4u) <= group) lo = mid; else hi = mid;
  }
  uint record = lo;
  uint vertex = (group - rawLoad(bindings.groupPrefixSums, record * 4u)) * 64u + gl_LocalInvocationID.x;
  uint vertexCount = rawLoad(bindings.vertexCounts, record * 4u);

  vec3 lower = kEmptyBoxMin;
  vec3 upper = -lower;
  if (vertex < vertexCount) {
    RawBuffer transforms = RawBuffer(recordHandle(bindings, record, kSkinningBoneTransforms));
    uint jointWord = recordHandle(bindings, record, kSkinningJoints);
    RawBuffer joints = bufferFromIndex(jointWord & kJointHandleIndexMask);
    uvec4 j;
    if ((jointWord & kJoints16BitFlag) != 0u) {
      uint a = rawLoad(joints, vertex * 8u), b = rawLoad(joints, vertex * 8u + 4u);
      j = uvec4(a & 0xFFFFu, a >> 16, b & 0xFFFFu, b >> 16);
    } else {
      j = unpackBytes(rawLoad(joints, vertex * 4u));
    }
    vec4 w = unpackUnorm8x4(rawLoad(RawBuffer(recordHandle(bindings, record, kSkinningWeights)), vertex * 4u));
    vec4 r0, r1, r2;
    blendBones(transforms, j, w, r0, r1, r2);
    vec4 p = vec4(loadVec3(RawBuffer(recordHandle(bindings, record, kSkinningSourcePositions)), vertex * 12u), 1.0);
    vec3 skinned = vec3(dot(r0, p), dot(r1, p), dot(r2, p));
    storeVec3(RwRawBuffer(recordHandle(bindings, record, kSkinningAnimatedPositions)), vertex * 12u, skinned);
    lower = skinned;
    upper = skinned;

    mat3 linear = transpose(mat3(r0.xyz, r1.xyz, r2.xyz));
    uint normalWord = rawLoad(RawBuffer(recordHandle(bindings, record, kSkinningSourceNormals)), vertex * 4u);
    uint tangentWord = rawLoad(RawBuffer(recordHandle(bindings, record, kSkinningSourceTangents)), vertex * 4u);
    vec3 n = linear * unpackUnitVector(normalWord);
    vec3 t = linear * unpackUnitVector(tangentWord);
    n = dot(n, n) > 0.0 ? normalize(n) : n;
    t = dot(t, t) > 0.0 ? normalize(t) : t;
    rawStore(RwRawBuffer(recordHandle(bindings, record, kSkinningAnimatedNormals)), vertex * 4u,
             packUnitVector(n, normalWord));
    rawStore(RwRawBuffer(recordHandle(bindings, record, kSkinningAnimatedTangents)), vertex * 4u,
             packUnitVector(t, tangentWord));
  }

  uint lane = gl_LocalInvocationID.x;
  reduceBoxes(lane, lower, upper);
  if (lane == 0u) {
    storeVec3(bindings.partialAabbs, group * kPartialAabbSize, boxMin[0]);
    storeVec3(bindings.partialAabbs, group * kPartialAabbSize + 12u, boxMax[0]);
  }
}
