// What the shadow culling kernels share with each other and the casters'
// raster shaders. A shadow bucket is one view (a cascade), one of two raster
// stages and one of two slots: n = 4 x view + 2 x stage + slot. The opaque
// records of the draw-part table (culling_layout.glsl) go to stage 0, the
// cut-out ones to stage 1; raster category 0 (as authored) to slot 0, the
// mirrored and two-sided ones to slot 1. Blended, particle, decal and water
// records cast no shadow.
//
// Per bucket, besides the buffers of the view culling: the compact mesh
// parts list the draw slots the bucket's instances reach, in the order the
// cull reached them (the count buffer's word 0 is their number, and command k
// draws compact entry k); the mesh-part-to-compact words give each reached
// slot its compact index. The prefix sums run over the compact entries.
//
// "Shadow Scan Params" (67 words): 0 the bucket count, 1 the groups a bucket
// needs for its largest compact list (at least 1), 2 that list's length, then
// each bucket's compact count. "Shadow Instance Decisions": one word per
// instance, bit v set when view v keeps it.
#ifndef TAVIK_SHADOW_CULLING_GLSL
#define TAVIK_SHADOW_CULLING_GLSL

#define CULLING_BUCKET_SLOTS 64
#include "culling_layout.glsl"

#define SHADOW_SCAN_BUCKETS 0u
#define SHADOW_SCAN_GROUPS 1u
#define SHADOW_SCAN_LONGEST 2u
#define SHADOW_SCAN_COUNTS 3u

// The shadow bucket of `record` in `view`, or CULLING_BUCKET_SLOTS for none.
uint shadowBucket(uint record, uint view) {
  const uint bucket = cullingRecordBucket(record);
  const uint stage = bucket / 3u;
  if (stage > 1u) return CULLING_BUCKET_SLOTS;
  const uint slot = bucket % 3u == 0u ? 0u : 1u;
  return 4u * view + 2u * stage + slot;
}

uint shadowWordCount(uint handle) {
  return uint(tavik_rawBuffers[nonuniformEXT(handleIndex(handle))].words.length());
}

// The levels of a hierarchical prefix sum over n words (64 per group and
// level), as the host computes them for the buffers' sizes.
uint shadowPrefixLevels(uint n) {
  uint levels = 1u;
  for (uint next = (((n + 63u) / 64u) + 63u) / 64u; next > 1u; next = (next + 63u) / 64u) ++levels;
  return levels;
}

#endif
