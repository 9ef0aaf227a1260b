#version 460
// The 256-instance ranges whose level of detail may have changed since
// their last patch, listed for the indirect instance patch, which the x count
// of the range args dispatches. A range not revisited writes the demand its
// last patch noted. The rules are described with the CPU reference in
// include/tavik_meshlet_rt_world/instance_patch.hpp; the two must stay equal.
// userData0: range count.
#include "bindless.glsl"
#include "meshlet_rt_lod.glsl"

struct Bindings {
  RawBuffer constants;
  RwRawBuffer rangeRecords;
  RwRawBuffer rangeList;
  RwRawBuffer rangeArgs;
  RwRawBuffer tierDemand;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  const uint range = gl_GlobalInvocationID.x;
  if (range >= userData0) return;
  const LodConstants k = loadLodConstants(b.constants);
  const uint at = range * 64u;
  const uint flags = rawLoad(b.rangeRecords, at);
  const uint selections = rawLoad(b.rangeRecords, at + 20u) + 1u;

  bool revisit = (flags & (RANGE_HOLDS_SKINNED | RANGE_DEMAND_OVERFLOW)) != 0u || selections >= max(k.revisit, 1u);
  if (!revisit && (flags & RANGE_HOLDS_TIERS) != 0u) {
    vec3 camera;
    for (uint w = 0u; w < 3u; ++w) camera[w] = uintBitsToFloat(rawLoad(b.rangeRecords, at + (1u + w) * 4u));
    const vec3 d = k.camera - camera;
    const float moved = sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float tolerance = uintBitsToFloat(rawLoad(b.rangeRecords, at + 16u));
    revisit = (k.flags & PATCH_FRUSTUM_CHANGED) != 0u || moved >= tolerance ||
              rawLoad(b.rangeRecords, at + 24u) != floatBitsToUint(k.tierScale) ||
              rawLoad(b.rangeRecords, at + 28u) != floatBitsToUint(k.offscreenFactor);
  }
  if (revisit) {
    const uint slot = rawAtomicAdd(b.rangeArgs, 0u, 1u);
    rawStore(b.rangeList, slot * 4u, range);
    return;
  }
  rawStore(b.rangeRecords, at + 20u, selections);
  const uint pairs = min(rawLoad(b.rangeRecords, at + 32u), RANGE_DEMAND_PAIRS);
  for (uint e = 0u; e < pairs; ++e) {
    const uint pair = rawLoad(b.rangeRecords, at + (9u + e) * 4u);
    const uint first = pair & 0xFFFFFFu;
    if (rwRawHasWord(b.tierDemand, first * 4u)) {
      atomicMin(tavik_rwRawBuffers[nonuniformEXT(handleIndex(b.tierDemand.handle))].words[first], pair >> 24);
    }
  }
}
