#version 460
// A single group: the exclusive prefix sum of the per-material counts in
// material order, and for each material the group counts that cover its
// pixels with the shading kernel (x = 0 for a material without pixels).
#include "bindless.glsl"
#include "neubtf_buckets.glsl"

struct Bindings {
  RawBuffer counts;
  RwRawBuffer offsets;
  RwRawBuffer indirectArgs;
};
TAVIK_DECLARE_BINDINGS()

#define MAX_MATERIALS 256u
layout(local_size_x = 256) in;

shared uint sums[MAX_MATERIALS];

// userData0: neural material count (at most 256).
void main() {
  Bindings b = loadBindings();
  const uint m = gl_LocalInvocationID.x;
  const uint count = min(userData0, MAX_MATERIALS);
  const uint own = m < count ? rawLoad(b.counts, m * 4u) : 0u;
  sums[m] = own;
  barrier();
  // Hillis-Steele inclusive scan over the 256 entries.
  for (uint step = 1u; step < MAX_MATERIALS; step <<= 1u) {
    const uint add = m >= step ? sums[m - step] : 0u;
    barrier();
    sums[m] += add;
    barrier();
  }
  if (m >= count) return;
  rawStore(b.offsets, m * 4u, sums[m] - own);
  rawStore(b.indirectArgs, m * 12u, (own + NEUBTF_SHADING_GROUP_SIZE - 1u) / NEUBTF_SHADING_GROUP_SIZE);
  rawStore(b.indirectArgs, m * 12u + 4u, 1u);
  rawStore(b.indirectArgs, m * 12u + 8u, 1u);
}
