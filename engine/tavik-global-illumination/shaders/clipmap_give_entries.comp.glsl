#version 460
// Gives every cell asked for an entry, in the order of the cells' words, so
// that which cell takes which entry is the same whatever order the lookups
// that asked came in. Three kernels over blocks of 256 clipmap words, by
// define: COUNT_ASKED counts each block's asking cells, OFFSET_BLOCKS (one
// thread) turns the counts into each block's first free place of the
// allocation and takes the count of entries in use past them, GIVE_ENTRIES
// hands the free entries out and starts each on its placement. Cells past the
// free entries stay without one and ask again in the next frame.
#include "clipmap.glsl"

const uint kBlockWords = 256u;

#if defined(OFFSET_BLOCKS)

struct Bindings {
  ClipmapConstants k;
  RwRawBuffer allocation;
  RwRawBuffer blocks;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1) in;

void main() {
  Bindings b = loadBindings();
  uint r = b.k.resolution;
  uint blockCount = (r * r * r * kClipmapLevels + kBlockWords - 1u) / kBlockWords;
  uint place = min(rawLoad(b.allocation, 0u), kEntryCount);
  for (uint block = 0u; block < blockCount; ++block) {
    uint asked = rawLoad(b.blocks, block * 4u);
    rawStore(b.blocks, block * 4u, place);
    place += asked;
  }
  rawStore(b.allocation, 0u, min(place, kEntryCount));
}

#else

#if defined(COUNT_ASKED)
struct Bindings {
  ClipmapConstants k;
  RawBuffer clipmap;
  RwRawBuffer blocks;
};
#else
struct Bindings {
  ClipmapConstants k;
  ClipmapBuffers cache;
  RawBuffer blocks;
};
#endif
TAVIK_DECLARE_BINDINGS()

// Blocks run in rows of this many groups, so that the largest clipmaps stay
// within a dispatch's group count.
const uint kBlockRow = 64u;

layout(local_size_x = 256) in;

// A word given its entry here keeps the bit until the next update, so that
// the block's other threads, reading it before or after, count it the same.
bool asksForEntry(uint value) { return (value & kClaimBit) != 0u; }

// How many words of [first, end) ask for an entry: a count, the same whatever
// order the block's threads run in.
uint askingWords(uint clipmap, uint first, uint end) {
  uint count = 0u;
  for (uint word = first; word < end; ++word) count += asksForEntry(loadWord(clipmap, word)) ? 1u : 0u;
  return count;
}

void main() {
  Bindings b = loadBindings();
  uint r = b.k.resolution;
  uint words = r * r * r * kClipmapLevels;
  uint block = gl_WorkGroupID.y * kBlockRow + gl_WorkGroupID.x;
  uint word = block * kBlockWords + gl_LocalInvocationIndex;
  uint first = block * kBlockWords;
#if defined(COUNT_ASKED)
  if (gl_LocalInvocationIndex == 0u && first < words) {
    rawStore(b.blocks, block * 4u, askingWords(b.clipmap.handle, first, min(first + kBlockWords, words)));
  }
#else
  if (word >= words || !asksForEntry(loadWord(b.cache.clipmap, word))) return;
  // The cells asking before this one in the block take the places before its.
  uint place = rawLoad(b.blocks, block * 4u) + askingWords(b.cache.clipmap, first, word);
  // Past the free entries the cell still asks, and the next frame's update passes the ask on.
  if (place >= kEntryCount) return;
  // The world cell the word stores on its level.
  uint level = word / (r * r * r);
  uint local = word % (r * r * r);
  uvec3 q = uvec3(local % r, (local / r) % r, local / (r * r));
  ivec3 origin = clipmapOrigin(b.k, level);
  ivec3 cell = origin + ivec3(clipmapWrap(int(q.x) - origin.x, r), clipmapWrap(int(q.y) - origin.y, r),
                              clipmapWrap(int(q.z) - origin.z, r));
  uint entry = loadWord(b.cache.allocation, 1u + place);
  uint base = entry * 4u;
  storeWord(b.cache.entryOrigins, base, uint(cell.x));
  storeWord(b.cache.entryOrigins, base + 1u, uint(cell.y));
  storeWord(b.cache.entryOrigins, base + 2u, uint(cell.z));
  storeWord(b.cache.entryOrigins, base + 3u, level);
  for (uint w = kRayFrameWord; w < kDataWords; ++w) storeWord(b.cache.cacheData, entry * kDataWords + w, 0u);
  storeWord(b.cache.cacheData, entry * kDataWords + kPlacementWord, kNoPlacement);
  // The last holder's irradiance goes with it: the entry's rays start from nothing.
  for (uint i = 0u; i < 6u; ++i) storeWord(b.cache.harmonics, entry * 6u + i, 0u);
  storeWord(b.cache.lifetime, entry, kPlacingLifetime);
  storeWord(b.cache.clipmap, word, entry | kClaimBit);
#endif
}

#endif
