#version 460
// One thread per slot of CDF c (push words: c, tree words per CDF): replaces
// the slot's weight with the running sum up to and including it, from the sums
// of the groups before it on every tree level. The last slot, the leaf's
// total, also raises the largest leaf total.
#include "bindless.glsl"
#include "cdf_hierarchy.glsl"

struct Bindings {
  RawBuffer setup;
  RawBuffer hierarchyConstants;
  RawBuffer tree;
  RwRawBuffer cdfOutput;
  RwRawBuffer maxWeight;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 32) in;

shared float running[CDF_WAVE_SIZE];

void main() {
  Bindings b = loadBindings();
  const uint c = userData0;
  const uint treeWords = userData1;
  const uint n = rawLoad(b.hierarchyConstants, 0u);
  const uint setupBase = c * CDF_SETUP_WORDS * 4u;
  const uint count = rawLoad(b.setup, setupBase + CDF_SETUP_COUNT * 4u);
  const uint levels = rawLoad(b.setup, setupBase + CDF_SETUP_LEVELS * 4u);
  const uint slot = gl_GlobalInvocationID.x;
  const uint lane = gl_LocalInvocationID.x;
  const uint element = c * n + slot;

  running[lane] = slot < count ? uintBitsToFloat(rawLoad(b.cdfOutput, element * 4u)) : 0.0;
  barrier();
  // Inclusive scan within the group.
  for (uint stride = 1u; stride < CDF_WAVE_SIZE; stride *= 2u) {
    const float add = lane >= stride ? running[lane - stride] : 0.0;
    barrier();
    running[lane] += add;
    barrier();
  }
  if (slot >= count) return;

  float prefix = running[lane];
  uint index = gl_WorkGroupID.x;
  for (uint k = 0u; k + 1u < levels; ++k) {
    const uint levelOffset = rawLoad(b.setup, setupBase + (CDF_SETUP_LEVEL_OFFSETS + k) * 4u);
    for (uint sibling = index & ~(CDF_WAVE_SIZE - 1u); sibling < index; ++sibling) {
      prefix += uintBitsToFloat(rawLoad(b.tree, (c * treeWords + levelOffset + sibling) * 4u));
    }
    index /= CDF_WAVE_SIZE;
  }
  rawStore(b.cdfOutput, element * 4u, floatBitsToUint(prefix));
  if (slot == count - 1u) {
    // Non-negative floats order as their bits do.
    atomicMax(tavik_rwRawBuffers[nonuniformEXT(handleIndex(b.maxWeight.handle))].words[0], floatBitsToUint(prefix));
  }
}
