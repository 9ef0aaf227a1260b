// What every kernel of the irradiance clipmap cache and every consumer of it
// shares: the constants record, the seven buffers, how a world point finds
// its cell, how an entry is claimed and how its irradiance is read back.
//
// Clipmap cell words: bits 0-15 name the entry serving the cell (0xffff:
// none), bits 16-30 count the votes consumers cast for the cell this frame,
// and bit 31 marks a cell that a consumer asked an entry for, having none. The
// next frame's update gives the cells asked for their entries in the order of
// their words (the bit stays on those until the update after), so no entry
// index depends on the order the lookups came in.
// Cells are stored toroidally, level after level: a cell keeps its storage
// place while the level scrolls, so only cells entering a level change.
//
// Allocation words: word 0 counts the entries in use; words 1 + k hold entry
// indices, the first `count` in use and the rest free, so that together they
// are a permutation of 0 ... 65,534. An entry whose lifetime ran out is
// flagged in its word (bit 31) and moved to the free part by the next clamp.
//
// Entry origins: the world point the entry's rays start from, then its level.
// An entry is placed over three frames, so that neither its origin nor the
// seeds of its rays depend on which of the lookups asking for its cell came
// first: a lookup asks; the next frame's update gives the cell its entry and
// stores the cell (integer coordinates in the origin's words), and every
// consumer that looks the cell up in that frame lowers the entry's placement
// key to its own point's key; the frame after, the lifetime update puts the
// origin at the lowest key's point, and the entry's rays start.
// Cache data (128 words per entry): the radiance of each ray of the last
// diffuse pass, the frame those rays were traced in and their count, the
// running L1 spherical-harmonics mean of the radiance, the number of samples
// in that mean and the validation's reset flag.
#ifndef CLIPMAP_GLSL
#define CLIPMAP_GLSL

#include "bindless.glsl"

// Vectors as single floats: the record is tightly packed, and a vec3 at byte 8
// would straddle a 16-byte boundary.
struct ClipmapConstants {
  float cellSize;
  uint resolution;
  float cameraX;
  float cameraY;
  float cameraZ;
  uint frameIndex;
  uint determinismCheck;
};

vec3 clipmapCamera(ClipmapConstants k) { return vec3(k.cameraX, k.cameraY, k.cameraZ); }

// The seven buffers as handles: each pass binds some for reading and some
// read-write, so loads go through the read-only view and only stores through
// the writable one.
struct ClipmapBuffers {
  uint allocation;
  uint lifetime;
  uint entryOrigins;
  uint cacheData;
  uint shadowMask;
  uint harmonics;
  uint clipmap;
};

uint loadWord(uint handle, uint word) { return rawLoad(RawBuffer(handle), word * 4u); }
void storeWord(uint handle, uint word, uint value) { rawStore(RwRawBuffer(handle), word * 4u, value); }
uint addWord(uint handle, uint word, uint value) { return rawAtomicAdd(RwRawBuffer(handle), word * 4u, value); }
float loadFloat(uint handle, uint word) { return uintBitsToFloat(loadWord(handle, word)); }
void storeFloat(uint handle, uint word, float value) { storeWord(handle, word, floatBitsToUint(value)); }

const uint kClipmapLevels = 14u;
const uint kEntryCount = 0xffffu;
const uint kNoEntry = 0xffffu;
const uint kFreeLifetime = 0xffffffffu;
const uint kExpiredFlag = 0x80000000u;
// The lifetime of an entry given to a cell this frame, whose origin the
// frame's lookups choose: its rays start the frame after.
const uint kPlacingLifetime = 0xfffffffdu;
// Frames an entry lives without a vote.
const uint kMaxAge = 8u;
const uint kMaxRaysPerEntry = 16u;
// Set on a cell a consumer asked an entry for.
const uint kClaimBit = 0x80000000u;
// Votes stop counting here, short of the claim bit.
const uint kMaxVotes = 0x7f00u;
// Past this many samples the mean becomes a moving average of that length.
const float kMaxSamples = 1024.0;

const uint kDataWords = 128u;
const uint kRayFrameWord = 48u;
const uint kRayCountWord = 49u;
const uint kHarmonicsWord = 50u;  // 12 floats: L1 coefficients, red, green, blue
const uint kSampleCountWord = 62u;
const uint kResetWord = 63u;
// The lowest placement key the lookups of an entry being placed gave.
const uint kPlacementWord = 64u;
const uint kNoPlacement = 0xffffffffu;
// Steps per axis of a point's place in its cell, 10 bits each in the key.
const uint kPlacementSteps = 1024u;

uint clipmapVotes(uint word) { return (word >> 16) & 0x7fffu; }

float clipmapCellSize(ClipmapConstants k, uint level) { return k.cellSize * float(1u << level); }

// The level's lowest cell, as the host computes it: the camera in the cell half.
ivec3 clipmapOrigin(ClipmapConstants k, uint level) {
  return ivec3(floor(clipmapCamera(k) / clipmapCellSize(k, level))) - ivec3(int(k.resolution) / 2);
}

ivec3 clipmapCellOf(ClipmapConstants k, vec3 point, uint level) {
  return ivec3(floor(point / clipmapCellSize(k, level)));
}

uint clipmapWrap(int value, uint resolution) {
  int r = int(resolution);
  return uint(((value % r) + r) % r);
}

// Word index of the cell `cell` (world cell coordinates) of `level`.
uint clipmapWordIndex(ClipmapConstants k, ivec3 cell, uint level) {
  uint r = k.resolution;
  uvec3 q = uvec3(clipmapWrap(cell.x, r), clipmapWrap(cell.y, r), clipmapWrap(cell.z, r));
  return ((level * r + q.z) * r + q.y) * r + q.x;
}

bool clipmapContains(ClipmapConstants k, ivec3 cell, uint level) {
  ivec3 local = cell - clipmapOrigin(k, level);
  return all(greaterThanEqual(local, ivec3(0))) && all(lessThan(local, ivec3(int(k.resolution))));
}

// The finest level that holds `point`, or kClipmapLevels when none does.
uint clipmapLevelOf(ClipmapConstants k, vec3 point) {
  for (uint level = 0u; level < kClipmapLevels; ++level) {
    if (clipmapContains(k, clipmapCellOf(k, point, level), level)) return level;
  }
  return kClipmapLevels;
}


vec4 entryOrigin(ClipmapBuffers c, uint entry) {
  uint base = entry * 4u;
  return vec4(loadFloat(c.entryOrigins, base), loadFloat(c.entryOrigins, base + 1u),
              loadFloat(c.entryOrigins, base + 2u), loadFloat(c.entryOrigins, base + 3u));
}
// Bit 31 of the level word marks an origin the determinism check failed.
uint entryLevel(ClipmapBuffers c, uint entry) { return loadWord(c.entryOrigins, entry * 4u + 3u) & 0x7fffffffu; }

// In use, and placed.
bool lifetimeTraced(uint life) { return life != kFreeLifetime && life != kPlacingLifetime; }
bool entryTraced(ClipmapBuffers c, uint entry) { return lifetimeTraced(loadWord(c.lifetime, entry)); }

// Where `point` lies in `cell` of `level`, z then y then x from the most
// significant bits: the key orders the points a cell is looked up with, and
// the lowest is the same whatever order the lookups come in.
uint placementKey(ClipmapConstants k, vec3 point, ivec3 cell, uint level) {
  vec3 inCell = point / clipmapCellSize(k, level) - vec3(cell);
  uvec3 q = uvec3(clamp(floor(inCell * float(kPlacementSteps)), vec3(0.0), vec3(float(kPlacementSteps - 1u))));
  return (q.z << 20) | (q.y << 10) | q.x;
}

// The middle of the key's step in the cell: within 1/2048 of the cell's size
// of the point that gave the key, on each axis.
vec3 placementPoint(ClipmapConstants k, uint key, ivec3 cell, uint level) {
  uvec3 q = uvec3(key & 0x3ffu, (key >> 10) & 0x3ffu, (key >> 20) & 0x3ffu);
  return (vec3(cell) + (vec3(q) + 0.5) / float(kPlacementSteps)) * clipmapCellSize(k, level);
}

// The cell an entry serves, from its placed origin and level.
ivec3 entryCell(ClipmapConstants k, ClipmapBuffers c, uint entry) {
  return clipmapCellOf(k, entryOrigin(c, entry).xyz, entryLevel(c, entry));
}

// The entry serving the cell of `point` on its finest level, without a vote
// or a claim: the cache's own rays read through it, so that only what the
// consumers look up extends the cache, and its live entries level off
// instead of spreading over every surface its rays reach. kNoEntry when no
// level holds the point or the cell has no entry.
uint clipmapFind(ClipmapConstants k, ClipmapBuffers c, vec3 point) {
  uint level = clipmapLevelOf(k, point);
  if (level == kClipmapLevels) return kNoEntry;
  uint value = loadWord(c.clipmap, clipmapWordIndex(k, clipmapCellOf(k, point, level), level));
  return value & 0xffffu;
}

// The entry serving the cell of `point` on its finest level; votes for the
// cell, and asks for an entry for it when it has none. While the entry is
// being placed, `point` is a candidate for its origin. kNoEntry when no level
// holds the point or the cell has no entry yet.
uint clipmapFindOrClaim(ClipmapConstants k, ClipmapBuffers c, vec3 point) {
  uint level = clipmapLevelOf(k, point);
  if (level == kClipmapLevels) return kNoEntry;
  ivec3 cell = clipmapCellOf(k, point, level);
  uint word = clipmapWordIndex(k, cell, level);
  uint value = addWord(c.clipmap, word, clipmapVotes(loadWord(c.clipmap, word)) < kMaxVotes ? 1u << 16 : 0u);
  uint found = value & 0xffffu;
  if (found == kNoEntry) {
    if ((value & kClaimBit) == 0u) {
      atomicOr(tavik_rwRawBuffers[nonuniformEXT(handleIndex(c.clipmap))].words[word], kClaimBit);
    }
    return kNoEntry;
  }
  if (loadWord(c.lifetime, found) == kPlacingLifetime) {
    atomicMin(tavik_rwRawBuffers[nonuniformEXT(handleIndex(c.cacheData))].words[found * kDataWords + kPlacementWord],
              placementKey(k, point, cell, level));
  }
  return found;
}

// L1 spherical harmonics of unit direction d: Y00, Y1-1, Y10, Y11.
vec4 shBasis(vec3 d) { return vec4(0.282095, 0.488603 * d.y, 0.488603 * d.z, 0.488603 * d.x); }

// Irradiance towards normal n from the L1 radiance coefficients of one colour.
float shIrradiance(vec4 sh, vec3 n) {
  const float a0 = 3.141593, a1 = 2.094395;
  return max(a0 * sh.x * 0.282095 + a1 * 0.488603 * (sh.y * n.y + sh.z * n.z + sh.w * n.x), 0.0);
}

// The entry's spherical harmonics, 12 halves in 6 words: red, green, blue.
void entryHarmonics(ClipmapBuffers c, uint entry, out vec4 r, out vec4 g, out vec4 b) {
  uint base = entry * 6u;
  vec2 w[6];
  for (uint i = 0u; i < 6u; ++i) w[i] = unpackHalf2x16(loadWord(c.harmonics, base + i));
  r = vec4(w[0], w[1]);
  g = vec4(w[2], w[3]);
  b = vec4(w[4], w[5]);
}

vec3 entryIrradiance(ClipmapBuffers c, uint entry, vec3 n) {
  vec4 r, g, b;
  entryHarmonics(c, entry, r, g, b);
  return vec3(shIrradiance(r, n), shIrradiance(g, n), shIrradiance(b, n));
}

// Every surface a ray of the cache or of a consumer lands on is taken as
// this grey diffuse reflector.
const float kClipmapAlbedo = 0.5;

// The radiance a diffuse surface served by `entry` sends back towards
// `normal`, from the irradiance the entry holds; none from a cell without an
// entry or from an entry whose rays have not been traced yet.
vec3 clipmapReflectedRadiance(ClipmapBuffers c, uint entry, vec3 normal) {
  if (entry == kNoEntry) return vec3(0.0);
  if (!entryTraced(c, entry)) return vec3(0.0);
  return kClipmapAlbedo / 3.141593 * entryIrradiance(c, entry, normal);
}

// A 32-bit integer hash (lowbias32) and [0, 1) numbers from it.
uint hashWord(uint x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}
vec2 random2(uint seed) {
  uint a = hashWord(seed);
  uint b = hashWord(a ^ 0x9e3779b9u);
  return vec2(a >> 8, b >> 8) / 16777216.0;
}
// The seed of ray `ray` of the entry serving `cell` of `level` in frame
// `frame`: from the cell, not the entry's index, which depends on the order
// claims reach the allocation.
uint raySeed(ivec3 cell, uint level, uint frame, uint ray) {
  uint c = hashWord(uint(cell.x) ^ hashWord(uint(cell.y) ^ hashWord(uint(cell.z) ^ hashWord(level))));
  return hashWord(c * 16u + ray) ^ hashWord(frame * 0x9e3779b9u);
}

vec3 uniformSphere(vec2 u) {
  float z = 1.0 - 2.0 * u.x;
  float r = sqrt(max(1.0 - z * z, 0.0));
  float phi = 6.283185 * u.y;
  return vec3(r * cos(phi), r * sin(phi), z);
}

#endif  // CLIPMAP_GLSL
