#version 460
// Transform, cluster-BLAS address and tier state of every TLAS instance of a
// range, one range of 256 instances a group: every range (a full patch) or
// the ranges range selection listed (an indirect patch). The rules and the
// range record are described with the CPU reference in
// include/tavik_meshlet_rt_world/instance_patch.hpp; the two must stay equal.
// userData0: instance count.
#include "bindless.glsl"
#include "meshlet_rt_lod.glsl"

struct Bindings {
  RawBuffer nodeTransforms;  // column-major 4x4 f32 per node slot
  RwRawBuffer instances;     // 64-byte TLAS instance records
  RawBuffer staticAddresses;  // u64 per static cluster-BLAS slot
  RawBuffer instanceLods;     // 24-byte LOD records
  RawBuffer constants;        // 32 words
  RwRawBuffer tierState;
  RawBuffer skinnedAddresses;  // u64 per skinned batch entry
  RawBuffer patchInputs;       // node index, first slot (or skinned entry | bit 31)
  RwRawBuffer tierDemand;
  RwRawBuffer offscreenState;
  RwRawBuffer worldBounds;
  RwRawBuffer rangeRecords;
  RawBuffer rangeList;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 256) in;

shared uint rangeFlags;
shared uint rangeTolerance;  // f32 bits; positive floats order as integers
shared uint demandSlots[RANGE_DEMAND_PAIRS];
shared uint demandIndices[RANGE_DEMAND_PAIRS];

void atomicMinWord(RwRawBuffer target, uint byteOffset, uint value) {
  atomicMin(tavik_rwRawBuffers[nonuniformEXT(handleIndex(target.handle))].words[byteOffset >> 2], value);
}

mat4 nodeTransform(Bindings b, uint node) {
  if (!rawHasWord(b.nodeTransforms, node * 64u + 60u)) return mat4(1.0);
  mat4 m;
  for (uint c = 0u; c < 4u; ++c) {
    for (uint r = 0u; r < 4u; ++r) m[c][r] = uintBitsToFloat(rawLoad(b.nodeTransforms, node * 64u + (c * 4u + r) * 4u));
  }
  return m;
}

uvec2 address(RawBuffer addresses, uint index) {
  if (!rawHasWord(addresses, index * 8u + 4u)) return uvec2(0u);
  return rawLoad2(addresses, index * 8u);
}

// The finest tier index asked of `first` by this range, kept in the group's
// small table; a range asking more distinct slots than the table holds is
// marked, and range selection revisits it every frame.
void noteDemand(uint first, uint index) {
  if (first > 0xFFFFFFu || index > 0xFFu) {
    atomicOr(rangeFlags, RANGE_DEMAND_OVERFLOW);
    return;
  }
  for (uint e = 0u; e < RANGE_DEMAND_PAIRS; ++e) {
    const uint previous = atomicCompSwap(demandSlots[e], 0xFFFFFFFFu, first);
    if (previous == 0xFFFFFFFFu || previous == first) {
      atomicMin(demandIndices[e], index);
      return;
    }
  }
  atomicOr(rangeFlags, RANGE_DEMAND_OVERFLOW);
}

void main() {
  Bindings b = loadBindings();
  const uint lane = gl_LocalInvocationID.x;
  const uint flagsWord = rawLoad(b.constants, 28u);
  const uint range = (flagsWord & PATCH_FULL) != 0u ? gl_WorkGroupID.x : rawLoad(b.rangeList, gl_WorkGroupID.x * 4u);
  if (lane == 0u) {
    rangeFlags = 0u;
    rangeTolerance = floatBitsToUint(1.0 / 0.0);
  }
  if (lane < RANGE_DEMAND_PAIRS) {
    demandSlots[lane] = 0xFFFFFFFFu;
    demandIndices[lane] = 0xFFFFFFFFu;
  }
  barrier();

  const uint i = range * INSTANCES_PER_RANGE + lane;
  if (i < userData0) {
    const uvec2 patchInput = rawLoad2(b.patchInputs, i * 8u);
    const mat4 m = nodeTransform(b, patchInput.x);
    for (uint r = 0u; r < 3u; ++r) {
      for (uint c = 0u; c < 4u; ++c) rawStore(b.instances, i * 64u + (r * 4u + c) * 4u, floatBitsToUint(m[c][r]));
    }

    const uint lodAt = i * 24u;
    const uint first = rawLoad(b.instanceLods, lodAt);
    const uint descriptor = rawLoad(b.instanceLods, lodAt + 4u);
    const vec3 localCenter = uintBitsToFloat(uvec3(rawLoad(b.instanceLods, lodAt + 8u), rawLoad(b.instanceLods, lodAt + 12u),
                                                   rawLoad(b.instanceLods, lodAt + 16u)));
    const float localRadius = uintBitsToFloat(rawLoad(b.instanceLods, lodAt + 20u));
    const float scale = instanceScale(m);
    const vec3 center = (m * vec4(localCenter, 1.0)).xyz;
    const float radius = localRadius * scale;
    for (uint w = 0u; w < 3u; ++w) rawStore(b.worldBounds, i * 16u + w * 4u, floatBitsToUint(center[w]));
    rawStore(b.worldBounds, i * 16u + 12u, floatBitsToUint(radius));

    const LodConstants k = loadLodConstants(b.constants);
    const bool offscreen = k.hasView && sphereOffscreen(k, center, radius);
    rawStore(b.offscreenState, i * 4u, offscreen ? 1u : 0u);

    uvec2 blas;
    if ((patchInput.y & SKINNED_PATCH_BIT) != 0u) {
      blas = address(b.skinnedAddresses, patchInput.y & ~SKINNED_PATCH_BIT);
      rawStore(b.tierState, i * 4u, NO_TIER);
      atomicOr(rangeFlags, RANGE_HOLDS_SKINNED);
    } else {
      uint index = 0u;
      if (k.hasView && descriptor > 0xFFFFu) {
        float measure = tierDistance(k, center, radius) * k.tierScale / scale;
        const float factor = offscreen ? k.offscreenFactor : 1.0;
        measure *= factor;
        const uint previous = rawLoad(b.tierState, i * 4u);
        const int tier = tierNumber(measure, previous != NO_TIER, int(previous));
        rawStore(b.tierState, i * 4u, uint(tier));
        index = tierIndex(tier, int(descriptor & 0xFFFFu) - 0x8000, descriptor >> 16);
        const float rate = k.tierScale * factor / scale;
        const float tolerance = rate > 0.0 ? tierMargin(measure, tier) / rate : 1.0 / 0.0;
        atomicMin(rangeTolerance, floatBitsToUint(max(tolerance, 0.0)));
        atomicOr(rangeFlags, RANGE_HOLDS_TIERS);
      } else {
        rawStore(b.tierState, i * 4u, NO_TIER);
      }
      blas = address(b.staticAddresses, first + index);
      if (rwRawHasWord(b.tierDemand, first * 4u)) atomicMinWord(b.tierDemand, first * 4u, index);
      noteDemand(first, index);
    }
    rawStore(b.instances, i * 64u + 56u, blas.x);
    rawStore(b.instances, i * 64u + 60u, blas.y);
  }
  barrier();

  if (lane == 0u) {
    const uint at = range * 64u;
    // Pairs in ascending slot order, so the record does not depend on which
    // lane reached the table first; an overflowed range is revisited every
    // frame and keeps none.
    uint pairs[RANGE_DEMAND_PAIRS];
    uint count = 0u;
    if ((rangeFlags & RANGE_DEMAND_OVERFLOW) == 0u) {
      for (uint e = 0u; e < RANGE_DEMAND_PAIRS; ++e) {
        if (demandSlots[e] == 0xFFFFFFFFu) continue;
        uint pair = demandSlots[e] | (demandIndices[e] << 24);
        uint j = count;
        for (; j > 0u && (pairs[j - 1u] & 0xFFFFFFu) > (pair & 0xFFFFFFu); --j) pairs[j] = pairs[j - 1u];
        pairs[j] = pair;
        ++count;
      }
    }
    for (uint e = 0u; e < RANGE_DEMAND_PAIRS; ++e) {
      rawStore(b.rangeRecords, at + (9u + e) * 4u, e < count ? pairs[e] : 0u);
    }
    rawStore(b.rangeRecords, at, rangeFlags);
    for (uint w = 0u; w < 3u; ++w) rawStore(b.rangeRecords, at + (1u + w) * 4u, rawLoad(b.constants, w * 4u));
    rawStore(b.rangeRecords, at + 16u, rangeTolerance);
    rawStore(b.rangeRecords, at + 20u, 0u);
    rawStore(b.rangeRecords, at + 24u, rawLoad(b.constants, 12u));
    rawStore(b.rangeRecords, at + 28u, rawLoad(b.constants, 16u));
    rawStore(b.rangeRecords, at + 32u, count);
  }
}
