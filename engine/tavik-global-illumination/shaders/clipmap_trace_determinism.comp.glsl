#version 460
// The determinism check of entry origins: every listed entry's origin must
// still lie in the cell that names it, and the same ray from it towards the
// cell's centre, traced twice, must commit the same hit. An entry failing
// either is marked in the level word of its origin (bit 31).
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "clipmap.glsl"

#ifdef FEATURE_MESHLET_RENDERING
#define GEOMETRY_SLOTS 7
#else
#define GEOMETRY_SLOTS 8
#endif

struct Bindings {
  Tlas tlas;
  uint geometry[GEOMETRY_SLOTS];
  uint mesh[3];
  ClipmapConstants k;
  RawBuffer allocation;
  RawBuffer lifetime;
  RwRawBuffer entryOrigins;
  RawBuffer cacheData;
  RawBuffer shadowMask;
  RawBuffer harmonics;
  RawBuffer clipmap;
  RawBuffer originsToTest;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

const uint kMismatch = 0x80000000u;

float traceTo(Bindings b, vec3 origin, vec3 direction, float distance) {
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT, 0xFF, origin, 0.0, direction, distance);
  while (rayQueryProceedEXT(query)) {
  }
  if (rayQueryGetIntersectionTypeEXT(query, true) != gl_RayQueryCommittedIntersectionTriangleEXT) return -1.0;
  return rayQueryGetIntersectionTEXT(query, true);
}

void main() {
  Bindings b = loadBindings();
  uint slot = gl_GlobalInvocationID.x;
  if (slot >= min(rawLoad(b.originsToTest, 0u), 65535u)) return;
  uint entry = rawLoad(b.originsToTest, (1u + slot * 2u) * 4u);
  // An entry still being placed holds its cell, not its origin, yet.
  if (entry >= kEntryCount || !lifetimeTraced(rawLoad(b.lifetime, entry * 4u))) return;
  uint levelWord = loadWord(b.entryOrigins.handle, entry * 4u + 3u);
  uint level = levelWord & ~kMismatch;
  if (level >= kClipmapLevels) return;
  vec3 origin = vec3(loadFloat(b.entryOrigins.handle, entry * 4u), loadFloat(b.entryOrigins.handle, entry * 4u + 1u),
                     loadFloat(b.entryOrigins.handle, entry * 4u + 2u));
  ivec3 cell = clipmapCellOf(b.k, origin, level);
  bool matches = clipmapWordIndex(b.k, cell, level) == rawLoad(b.originsToTest, (2u + slot * 2u) * 4u);
  vec3 centre = (vec3(cell) + 0.5) * clipmapCellSize(b.k, level);
  vec3 toCentre = centre - origin;
  float distance = length(toCentre);
  if (matches && distance > 1e-4) matches = traceTo(b, origin, toCentre / distance, distance) ==
                                            traceTo(b, origin, toCentre / distance, distance);
  if (!matches) storeWord(b.entryOrigins.handle, entry * 4u + 3u, level | kMismatch);
}
