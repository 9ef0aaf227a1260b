#version 460
// One group: each bucket's compact count (word 0 of its count buffer, 0 for
// an empty slot) into "Shadow Scan Params", and the scans' dispatch, one row
// of groups per bucket, as wide as the longest list needs.
#include "bindless.glsl"
#include "shadow_culling.glsl"

struct Bindings {
  uint bucketCount;
  RawBuffer drawCounts[CULLING_BUCKET_SLOTS];
  RwRawBuffer params;
  RwRawBuffer dispatchArgs;
};
TAVIK_DECLARE_BINDINGS()

shared uint longest;

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint bucket = gl_LocalInvocationIndex;
  if (bucket == 0u) longest = 0u;
  barrier();
  const uint buckets = min(b.bucketCount, uint(CULLING_BUCKET_SLOTS));
  uint count = 0u;
  if (bucket < buckets && handleIsValid(b.drawCounts[bucket].handle)) count = rawLoad(b.drawCounts[bucket], 0u);
  atomicMax(longest, count);
  rawStore(b.params, (SHADOW_SCAN_COUNTS + bucket) * 4u, count);
  barrier();
  if (bucket != 0u) return;
  const uint groups = max((longest + 63u) / 64u, 1u);
  rawStore(b.params, SHADOW_SCAN_BUCKETS * 4u, buckets);
  rawStore(b.params, SHADOW_SCAN_GROUPS * 4u, groups);
  rawStore(b.params, SHADOW_SCAN_LONGEST * 4u, longest);
  rawStore(b.dispatchArgs, 0u, groups);
  rawStore(b.dispatchArgs, 4u, max(buckets, 1u));
  rawStore(b.dispatchArgs, 8u, 1u);
}
