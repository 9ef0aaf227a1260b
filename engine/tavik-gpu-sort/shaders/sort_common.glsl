// Shared by the radix-sort stages: the six constant words, the block
// arithmetic (512 keys per block, 128 threads of 4 keys) and digit access.
#ifndef TAVIK_SORT_COMMON_GLSL
#define TAVIK_SORT_COMMON_GLSL

#define SORT_THREADS 128u
#define SORT_KEYS_PER_THREAD 4u
#define SORT_BLOCK_SIZE 512u
#define SORT_BINS 16u
// Sum-table entries one reduce group covers.
#define SORT_REDUCE_SPAN 512u

struct SortConstants {
  uint numKeys;
  uint numBlocksPerThreadGroup;
  uint numThreadGroups;
  uint numThreadGroupsWithAdditionalBlocks;
  uint numReduceThreadgroupPerBin;
  uint numScanValues;
};

SortConstants loadSortConstants(RawBuffer constants) {
  SortConstants c;
  c.numKeys = rawLoad(constants, 0u);
  c.numBlocksPerThreadGroup = rawLoad(constants, 4u);
  c.numThreadGroups = rawLoad(constants, 8u);
  c.numThreadGroupsWithAdditionalBlocks = rawLoad(constants, 12u);
  c.numReduceThreadgroupPerBin = rawLoad(constants, 16u);
  c.numScanValues = rawLoad(constants, 20u);
  return c;
}

// The blocks of thread group `group`: the first `numThreadGroupsWithAdditionalBlocks` groups take one more.
uvec2 groupBlocks(SortConstants c, uint group) {
  uint extra = c.numThreadGroupsWithAdditionalBlocks;
  uint first = group * c.numBlocksPerThreadGroup + min(group, extra);
  uint count = c.numBlocksPerThreadGroup + (group < extra ? 1u : 0u);
  return uvec2(first, count);
}

#if KEY_WORDS == 2
#define SortKey uvec2
SortKey loadKey(RawBuffer keys, uint index) { return rawLoad2(keys, index * 8u); }
void storeKey(RwRawBuffer keys, uint index, SortKey key) {
  rawStore(keys, index * 8u, key.x);
  rawStore(keys, index * 8u + 4u, key.y);
}
uint keyDigit(SortKey key, uint shift) { return shift < 32u ? (key.x >> shift) & 15u : (key.y >> (shift - 32u)) & 15u; }
#elif defined(KEY_WORDS)
#define SortKey uint
SortKey loadKey(RawBuffer keys, uint index) { return rawLoad(keys, index * 4u); }
void storeKey(RwRawBuffer keys, uint index, SortKey key) { rawStore(keys, index * 4u, key); }
uint keyDigit(SortKey key, uint shift) { return (key >> shift) & 15u; }
#endif

#endif  // TAVIK_SORT_COMMON_GLSL
