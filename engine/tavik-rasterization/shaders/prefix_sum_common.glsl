// Hierarchical prefix sums over n words, 64 per group and level. Level 0
// holds the sum of each group of 64 elements, level k + 1 the sum of each 64
// sums of level k; the hierarchy buffer stores levels 0 to L - 1 back to back
// (the level above the last has one sum, the total, and is not stored). The
// hierarchy pass builds every level in one dispatch: the last group to finish
// below a parent (counted in the scratch words, one per parent of levels 1 to
// L - 1) sums the parent. An element's exclusive prefix is then its group's
// scan plus, on every level, the sums of the siblings before its ancestor.
#ifndef TAVIK_PREFIX_SUM_COMMON_GLSL
#define TAVIK_PREFIX_SUM_COMMON_GLSL

#define PREFIX_SUM_GROUP 64u

uint prefixSumGroups(uint n) { return (n + PREFIX_SUM_GROUP - 1u) / PREFIX_SUM_GROUP; }

// The hierarchy and scratch words seen coherently: other groups of the same
// dispatch write them.
layout(set = TAVIK_BUFFER_SET, binding = TAVIK_STORAGE_BUFFERS_BINDING, scalar) coherent buffer PrefixSumCoherentWords {
  uint words[];
} prefixSumCoherent[];

uint prefixSumLoad(uint handle, uint word) {
  return prefixSumCoherent[nonuniformEXT(handleIndex(handle))].words[word];
}
void prefixSumStore(uint handle, uint word, uint value) {
  prefixSumCoherent[nonuniformEXT(handleIndex(handle))].words[word] = value;
}

shared uint prefixSumShared[PREFIX_SUM_GROUP];
shared bool prefixSumLast;

// The sum of every thread's `value` in the group, for all threads.
uint prefixSumGroupTotal(uint value) {
  const uint lane = gl_LocalInvocationIndex;
  prefixSumShared[lane] = value;
  barrier();
  for (uint stride = PREFIX_SUM_GROUP / 2u; stride > 0u; stride >>= 1u) {
    if (lane < stride) prefixSumShared[lane] += prefixSumShared[lane + stride];
    barrier();
  }
  const uint total = prefixSumShared[0];
  barrier();
  return total;
}

// The exclusive scan of `value` over the group's threads.
uint prefixSumGroupExclusive(uint value) {
  const uint lane = gl_LocalInvocationIndex;
  prefixSumShared[lane] = value;
  barrier();
  for (uint stride = 1u; stride < PREFIX_SUM_GROUP; stride <<= 1u) {
    const uint add = lane >= stride ? prefixSumShared[lane - stride] : 0u;
    barrier();
    prefixSumShared[lane] += add;
    barrier();
  }
  const uint inclusive = prefixSumShared[lane];
  barrier();
  return inclusive - value;
}

// Group `group` of level 0 has summed its elements into `total`: store it
// and, while this group is the last below a parent, sum the parent too.
void prefixSumBuildHierarchy(uint hierarchy, uint scratch, uint n, uint levels, uint group, uint total) {
  const uint lane = gl_LocalInvocationIndex;
  if (lane == 0u) prefixSumStore(hierarchy, group, total);
  uint index = group;
  uint levelOffset = 0u;
  uint scratchOffset = 0u;
  uint count = prefixSumGroups(n);
  for (uint level = 0u; level + 1u < levels; ++level) {
    const uint parent = index / PREFIX_SUM_GROUP;
    const uint children = min(PREFIX_SUM_GROUP, count - parent * PREFIX_SUM_GROUP);
    memoryBarrierBuffer();
    barrier();
    if (lane == 0u) {
      const uint arrived = atomicAdd(prefixSumCoherent[nonuniformEXT(handleIndex(scratch))].words[scratchOffset + parent], 1u);
      prefixSumLast = arrived + 1u == children;
    }
    barrier();
    if (!prefixSumLast) return;
    memoryBarrierBuffer();
    const uint child = parent * PREFIX_SUM_GROUP + lane;
    const uint sum = prefixSumGroupTotal(lane < children ? prefixSumLoad(hierarchy, levelOffset + child) : 0u);
    levelOffset += count;
    const uint above = prefixSumGroups(count);
    scratchOffset += above;
    count = above;
    if (lane == 0u) prefixSumStore(hierarchy, levelOffset + parent, sum);
    index = parent;
  }
}

// The exclusive prefix of the calling thread's element `element` (of
// `value`), its group's scan plus the siblings before its ancestors.
uint prefixSumExclusive(uint hierarchy, uint n, uint levels, uint element, uint value) {
  const uint lane = gl_LocalInvocationIndex;
  uint result = prefixSumGroupExclusive(value);
  uint index = element / PREFIX_SUM_GROUP;
  uint levelOffset = 0u;
  uint count = prefixSumGroups(n);
  for (uint level = 0u; level < levels; ++level) {
    const uint first = (index / PREFIX_SUM_GROUP) * PREFIX_SUM_GROUP;
    const uint sibling = first + lane;
    result += prefixSumGroupTotal(sibling < index ? prefixSumLoad(hierarchy, levelOffset + sibling) : 0u);
    levelOffset += count;
    count = prefixSumGroups(count);
    index /= PREFIX_SUM_GROUP;
  }
  return result;
}

#endif
