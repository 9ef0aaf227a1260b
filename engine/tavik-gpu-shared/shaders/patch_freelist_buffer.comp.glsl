#version 460
// Scatters the packed changed words of a free-list buffer into place. One
// group of 32 threads per 32 staging words: bit k of the group's flags marks a
// destination run starting at word k, and the inclusive sum of the group's
// offsets up to thread k, plus k, is the destination word of staging word
// 32g + k (offsets after the first are deltas, so sums wrap like the encoder's).
#include "bindless.glsl"

struct Bindings {
  RawBuffer offsetData;  // per group: flags, index of its first offset
  RawBuffer offsets;
  RawBuffer staging;
  RwRawBuffer target;
};
TAVIK_DECLARE_BINDINGS()

#define PATCH_GROUP_SIZE 32u
layout(local_size_x = 32) in;

shared uint localOffsets[PATCH_GROUP_SIZE];

void main() {
  Bindings bindings = loadBindings();
  uint group = gl_WorkGroupID.x;
  uint k = gl_LocalInvocationID.x;
  uint flags = rawLoad(bindings.offsetData, group * 8u);
  uint baseOffset = rawLoad(bindings.offsetData, group * 8u + 4u);
  uint totalNumCopies = userData0;

  uint local = 0u;
  if (((flags >> k) & 1u) != 0u) {
    uint below = bitCount(flags & ((1u << k) - 1u));
    local = rawLoad(bindings.offsets, (baseOffset + below) * 4u);
  }
  localOffsets[k] = local;
  barrier();

  uint sum = 0u;
  for (uint t = 0u; t <= k; ++t) sum += localOffsets[t];
  uint i = group * PATCH_GROUP_SIZE + k;
  if (i < totalNumCopies) rawStore(bindings.target, (sum + k) * 4u, rawLoad(bindings.staging, i * 4u));
}
