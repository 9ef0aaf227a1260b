#version 460
// The prefix sum over each bucket's compact list: element k is the instance
// counter of the k-th draw slot the bucket reached, its prefix the first
// per-draw entry of compact draw k. Built as HIERARCHY: the group sums and
// their levels; else the exclusive prefix of every element. Dispatched from
// the scan arguments, one row of groups per bucket (y); groups past a
// bucket's own list return whole.
#include "bindless.glsl"
#include "shadow_culling.glsl"
#include "prefix_sum_common.glsl"

struct Bindings {
  RawBuffer params;
  RawBuffer counters[CULLING_BUCKET_SLOTS];
  RawBuffer compactMeshParts[CULLING_BUCKET_SLOTS];
#ifdef HIERARCHY
  RawBuffer drawCounts[CULLING_BUCKET_SLOTS];
  RwRawBuffer hierarchy[CULLING_BUCKET_SLOTS];
  RwRawBuffer scratch[CULLING_BUCKET_SLOTS];
#else
  RawBuffer hierarchy[CULLING_BUCKET_SLOTS];
  RawBuffer drawCounts[CULLING_BUCKET_SLOTS];
  RwRawBuffer prefixSum[CULLING_BUCKET_SLOTS];
#endif
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint bucket = gl_WorkGroupID.y;
  const uint group = gl_WorkGroupID.x;
  if (bucket >= CULLING_BUCKET_SLOTS || !handleIsValid(b.counters[bucket].handle)) return;
  const uint n = rawLoad(b.params, (SHADOW_SCAN_COUNTS + bucket) * 4u);
  if (n == 0u || group >= prefixSumGroups(n)) return;
  const uint element = group * PREFIX_SUM_GROUP + gl_LocalInvocationIndex;
  uint value = 0u;
  if (element < n) value = rawLoad(b.counters[bucket], rawLoad(b.compactMeshParts[bucket], element * 4u) * 4u);
  const uint levels = shadowPrefixLevels(n);
#ifdef HIERARCHY
  const uint total = prefixSumGroupTotal(value);
  prefixSumBuildHierarchy(b.hierarchy[bucket].handle, b.scratch[bucket].handle, n, levels, group, total);
#else
  const uint prefix = prefixSumExclusive(b.hierarchy[bucket].handle, n, levels, element, value);
  if (element < n) rawStore(b.prefixSum[bucket], element * 4u, prefix);
#endif
}
