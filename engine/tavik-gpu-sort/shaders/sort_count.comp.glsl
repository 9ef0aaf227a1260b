#version 460
// Per thread group, the histogram of the current digit over its blocks,
// written bin-major into the sum table: entry bin * numThreadGroups + group.
#include "bindless.glsl"
#include "sort_common.glsl"

struct Bindings {
  RawBuffer constants;
  RawBuffer keys;
  RwRawBuffer sumTable;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 128) in;
shared uint histogram[SORT_BINS];

void main() {
  Bindings bindings = loadBindings();
  SortConstants c = loadSortConstants(bindings.constants);
  uint shift = userData0;
  uint local = gl_LocalInvocationID.x;
  uint group = gl_WorkGroupID.x;
  if (local < SORT_BINS) histogram[local] = 0u;
  barrier();
  uvec2 blocks = groupBlocks(c, group);
  for (uint b = blocks.x; b < blocks.x + blocks.y; ++b) {
    for (uint e = 0u; e < SORT_KEYS_PER_THREAD; ++e) {
      uint index = b * SORT_BLOCK_SIZE + e * SORT_THREADS + local;
      if (index < c.numKeys) atomicAdd(histogram[keyDigit(loadKey(bindings.keys, index), shift)], 1u);
    }
  }
  barrier();
  if (local < SORT_BINS) rawStore(bindings.sumTable, (local * c.numThreadGroups + group) * 4u, histogram[local]);
}
