// The records the radiance cache's kernels and the path tracers share, and
// the cell lookup.
// - Slot (16 bytes, one per grid entry): the radiance summed over the
//   samples the slot took, R, G, B as unsigned fixed point of 1/256, then the
//   number of samples. Its radiance is the sum over the count.
// - Path record (96 bytes per path): up to four vertices of 24 bytes, each the
//   world position (3 floats) and the radiance the path carries back to it
//   (3 floats).
// - Path lengths: word 0 counts the paths recorded this frame (tracers take
//   their index with an atomic add, up to the capacity); then 32 bytes per
//   path: its vertex count and the grid frame it was recorded in (the rest
//   is the recording tracer's: the wavefront tracer keeps each vertex's path
//   throughput there while the path is traced).
// The grid's entry for a cell holds a non-zero key hashed from the cell's
// integer coordinates, cells of the grid's first float (its word 0) in world
// units counted from the grid centre; entries are probed linearly.
#ifndef TAVIK_RADIANCE_CACHE_GLSL
#define TAVIK_RADIANCE_CACHE_GLSL

#include "hash_grid.glsl"

// The 22 slots of `HashGridCache::bind_to_pass`.
struct RadianceCacheBindings {
  uint grid[12];
  RwRawBuffer hash;
  RwRawBuffer decay;
  RwRawBuffer tileIndex;
  RwRawBuffer previousTileIndex;
  RwRawBuffer killedEntries;
  RwRawBuffer radiance;
  RwRawBuffer pathData;
  RwRawBuffer pathLengths;
  uint pathCapacity;
  uint bounceCount;
};

const uint kRcMaxVertices = 4u;
const uint kRcPathBytes = 96u;
const uint kRcVertexBytes = 24u;
const uint kRcPathLengthBytes = 32u;
const float kRcRadianceScale = 256.0;
const uint kRcProbes = 8u;
const uint kRcGroupSize = 64u;
const uint kRcNoEntry = 0xFFFFFFFFu;
// A slot with more samples halves its sums, so it follows changing light.
const uint kRcMaxSamples = 1024u;

uint rcSlotCount(RadianceCacheBindings b) { return b.grid[1] * b.grid[2]; }
uint rcFrame(RadianceCacheBindings b) { return b.grid[3]; }

ivec3 rcCell(RadianceCacheBindings b, vec3 position) {
  vec3 centre = vec3(uintBitsToFloat(b.grid[5]), uintBitsToFloat(b.grid[6]), uintBitsToFloat(b.grid[7]));
  return ivec3(floor((position - centre) / uintBitsToFloat(b.grid[0])));
}

uint rcKey(ivec3 cell) {
  uint h = uint(cell.x) * 73856093u ^ uint(cell.y) * 19349663u ^ uint(cell.z) * 83492791u;
  h = h * 747796405u + 2891336453u;
  h = ((h >> ((h >> 28u) + 4u)) ^ h) * 277803737u;
  h = (h >> 22u) ^ h;
  return h | 1u;
}

// The list length of a list buffer the pass writes, bounded by its size.
uint rcListed(RwRawBuffer list) {
  uint capacity = uint(tavik_rwRawBuffers[nonuniformEXT(handleIndex(list.handle))].words.length()) - 1u;
  return min(rawLoad(list, 0u), capacity);
}

// The cell's entry, made when new (and listed for this frame, as the purge
// lists the entries it keeps), marked used this frame; none when its probes are taken.
uint rcUseEntry(RadianceCacheBindings b, vec3 position) {
  uint key = rcKey(rcCell(b, position));
  uint slots = rcSlotCount(b);
  if (slots == 0u) return kRcNoEntry;
  for (uint i = 0u; i < kRcProbes; ++i) {
    uint entry = (key + i) % slots;
    uint held = atomicCompSwap(tavik_rwRawBuffers[nonuniformEXT(handleIndex(b.hash.handle))].words[entry], 0u, key);
    if (held != 0u && held != key) continue;
    if (held == 0u) appendEntry(b.tileIndex, entry);
    rawStore(b.decay, entry * 4u, rcFrame(b));
    return entry;
  }
  return kRcNoEntry;
}

uint rcFindEntry(RadianceCacheBindings b, vec3 position) {
  uint key = rcKey(rcCell(b, position));
  uint slots = rcSlotCount(b);
  if (slots == 0u) return kRcNoEntry;
  for (uint i = 0u; i < kRcProbes; ++i) {
    uint entry = (key + i) % slots;
    uint held = rawLoad(b.hash, entry * 4u);
    if (held == key) return entry;
    if (held == 0u) break;
  }
  return kRcNoEntry;
}

// Whether the slot of `position`'s cell took samples, and then their mean
// radiance (else black).
bool rcHeldRadiance(RadianceCacheBindings b, vec3 position, out vec3 radiance) {
  radiance = vec3(0.0);
  uint entry = rcFindEntry(b, position);
  if (entry == kRcNoEntry) return false;
  uint count = rawLoad(b.radiance, entry * 16u + 12u);
  if (count == 0u) return false;
  uvec3 sum = uvec3(rawLoad(b.radiance, entry * 16u), rawLoad(b.radiance, entry * 16u + 4u),
                    rawLoad(b.radiance, entry * 16u + 8u));
  radiance = vec3(sum) / (kRcRadianceScale * float(count));
  return true;
}

// The cached radiance at `position`: black where no path passed.
vec3 rcRadiance(RadianceCacheBindings b, vec3 position) {
  vec3 radiance;
  rcHeldRadiance(b, position, radiance);
  return radiance;
}

// Appends a path of `count` vertices for the next frame's propagation; dropped past the capacity.
void rcRecordPath(RadianceCacheBindings b, uint count, vec3 positions[kRcMaxVertices], vec3 radiance[kRcMaxVertices]) {
  uint path = rawAtomicAdd(b.pathLengths, 0u, 1u);
  if (path >= b.pathCapacity) return;
  uint vertices = min(count, kRcMaxVertices);
  rawStore(b.pathLengths, 4u + path * kRcPathLengthBytes, vertices);
  rawStore(b.pathLengths, 8u + path * kRcPathLengthBytes, rcFrame(b));
  for (uint v = 0u; v < vertices; ++v) {
    uint at = path * kRcPathBytes + v * kRcVertexBytes;
    for (uint c = 0u; c < 3u; ++c) {
      rawStore(b.pathData, at + c * 4u, floatBitsToUint(positions[v][c]));
      rawStore(b.pathData, at + 12u + c * 4u, floatBitsToUint(radiance[v][c]));
    }
  }
}

#endif  // TAVIK_RADIANCE_CACHE_GLSL
