#version 460
// The prefix sum over the instances' draw-part counts (buffer 4 of the
// indirect bindings): an instance's first record in the draw-part table.
// Built as HIERARCHY: the group sums and their levels; else the exclusive
// prefix of every element. Elements past the counts buffer count 0.
#include "bindless.glsl"
#include "prefix_sum_common.glsl"

struct Bindings {
  uint count;
  uint levelWord;  // the level count, plus one in the prefix pass
  RawBuffer nodesWithMesh;
  RawBuffer partCounts;
#ifdef HIERARCHY
  RwRawBuffer hierarchy;
  RwRawBuffer scratch;
#else
  RawBuffer hierarchy;
  RwRawBuffer prefixSum;
#endif
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint element = gl_GlobalInvocationID.x;
  const uint counts = uint(tavik_rawBuffers[nonuniformEXT(handleIndex(b.partCounts.handle))].words.length());
  const uint value = element < b.count && element < counts ? rawLoad(b.partCounts, element * 4u) : 0u;
#ifdef HIERARCHY
  const uint total = prefixSumGroupTotal(value);
  prefixSumBuildHierarchy(b.hierarchy.handle, b.scratch.handle, b.count, b.levelWord, gl_WorkGroupID.x, total);
#else
  const uint prefix = prefixSumExclusive(b.hierarchy.handle, b.count, b.levelWord - 1u, element, value);
  if (element < b.count) rawStore(b.prefixSum, element * 4u, prefix);
#endif
}
