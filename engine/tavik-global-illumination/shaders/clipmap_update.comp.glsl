#version 460
// One thread per clipmap cell: the cell keeps the entry it named last frame
// when it covers the same world cell (levels scroll) and the entry is still in
// use; a cell voted for last frame renews its entry's lifetime, and one asked
// for without an entry still asks, for the passes that give entries out.
// Votes start again from zero. With the determinism check on, every kept
// entry is listed for the origin trace.
#include "clipmap.glsl"

struct UpdateConstants {
  float cameraPosition[3];
  float previousCameraPosition[3];
  uint resolution;
  float cellSize;
  int scrollOffsets[42];  // x, y, z of every level
};

struct Bindings {
  UpdateConstants u;
  ClipmapConstants k;
  RawBuffer previous;
  RwRawBuffer clipmap;
  RwRawBuffer lifetime;
  RwRawBuffer originsToTest;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;

// Pairs of words (entry, cell word) after the count.
const uint kTestCapacity = 65535u;

void main() {
  Bindings b = loadBindings();
  uint r = b.k.resolution;
  uint perLevel = gl_NumWorkGroups.x / kClipmapLevels * 4u;
  uint level = gl_GlobalInvocationID.x / perLevel;
  uvec3 q = uvec3(gl_GlobalInvocationID.x % perLevel, gl_GlobalInvocationID.yz);
  if (level >= kClipmapLevels || any(greaterThanEqual(q, uvec3(r)))) return;
  ivec3 origin = clipmapOrigin(b.k, level);
  ivec3 cell = origin + ivec3(clipmapWrap(int(q.x) - origin.x, r), clipmapWrap(int(q.y) - origin.y, r),
                              clipmapWrap(int(q.z) - origin.z, r));
  uint word = clipmapWordIndex(b.k, cell, level);
  uint kept = kNoEntry;
  bool asked = false;
  if (handleIsValid(b.previous.handle)) {
    uint value = rawLoad(b.previous, word * 4u);
    uint entry = value & 0xffffu;
    // The cell this place held last frame, through the level's scroll.
    ivec3 scroll = ivec3(b.u.scrollOffsets[level * 3u], b.u.scrollOffsets[level * 3u + 1u],
                        b.u.scrollOffsets[level * 3u + 2u]);
    ivec3 previousOrigin = origin - scroll;
    ivec3 previousCell = previousOrigin + ivec3(clipmapWrap(int(q.x) - previousOrigin.x, r),
                                                clipmapWrap(int(q.y) - previousOrigin.y, r),
                                                clipmapWrap(int(q.z) - previousOrigin.z, r));
    if (entry < kEntryCount && previousCell == cell) {
      uint life = rawLoad(b.lifetime, entry * 4u);
      if (life != kFreeLifetime) {
        kept = entry;
        if (clipmapVotes(value) != 0u && lifetimeTraced(life)) rawStore(b.lifetime, entry * 4u, 0u);
      }
    }
    asked = entry == kNoEntry && (value & kClaimBit) != 0u && previousCell == cell;
  }
  rawStore(b.clipmap, word * 4u, asked ? kNoEntry | kClaimBit : kept);
  if (kept != kNoEntry && b.k.determinismCheck != 0u && handleIsValid(b.originsToTest.handle)) {
    uint slot = rawAtomicAdd(b.originsToTest, 0u, 1u);
    if (slot < kTestCapacity) {
      rawStore(b.originsToTest, (1u + slot * 2u) * 4u, kept);
      rawStore(b.originsToTest, (2u + slot * 2u) * 4u, word);
    }
  }
}
