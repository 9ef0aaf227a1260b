#version 460
// The prefix sum over each bucket's instance counters (one per draw slot):
// the first per-draw entry of every draw slot. Built as HIERARCHY: the group
// sums and their levels; else the exclusive prefix of every slot, skipped
// for a bucket without draws. The dispatch has ceil(n / 64) groups per
// bucket, bucket-major; empty slots (disabled stages) are skipped.
#include "bindless.glsl"
#include "culling_layout.glsl"
#include "prefix_sum_common.glsl"

struct Bindings {
  uint count;
  uint levelWord;  // the level count, plus one in the prefix pass
  RawBuffer counters[CULLING_BUCKET_SLOTS];
#ifdef HIERARCHY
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
  const uint groupsPerBucket = max(prefixSumGroups(b.count), 1u);
  const uint bucket = gl_WorkGroupID.x / groupsPerBucket;
  const uint group = gl_WorkGroupID.x % groupsPerBucket;
  if (bucket >= CULLING_BUCKET_SLOTS || !handleIsValid(b.counters[bucket].handle)) return;
#ifndef HIERARCHY
  if (rawLoad(b.drawCounts[bucket], 0u) == 0u) return;
#endif
  const uint element = group * PREFIX_SUM_GROUP + gl_LocalInvocationIndex;
  const uint value = element < b.count ? rawLoad(b.counters[bucket], element * 4u) : 0u;
#ifdef HIERARCHY
  const uint total = prefixSumGroupTotal(value);
  prefixSumBuildHierarchy(b.hierarchy[bucket].handle, b.scratch[bucket].handle, b.count, b.levelWord, group, total);
#else
  const uint prefix = prefixSumExclusive(b.hierarchy[bucket].handle, b.count, b.levelWord - 1u, element, value);
  if (element < b.count) rawStore(b.prefixSum[bucket], element * 4u, prefix);
#endif
}
