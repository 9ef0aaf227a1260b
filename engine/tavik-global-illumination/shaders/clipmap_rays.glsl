// The two ray passes of the cache, shared by the inline and the pipeline
// kernels: one thread per ray of the traced entries the frame's list names,
// rays per entry side by side. Each ray leaves
// its entry's origin in a direction of the uniform sphere that its seed
// fixes; a miss brings the sky's radiance, a hit the irradiance the cache
// holds where it lands (scaled by the indirect-light multiplier, from High
// and Medium quality on) and a vote or claim for that cell, which is how the
// cache spreads from the camera's cell over the surfaces it sees.
//
// Defines: VALIDATION_RAYS (else the diffuse rays), QUALITY (0 low, 1 medium,
// 2 high), LIGHT_BVH (the scene's light BVH is bound instead of its CDF; the
// cache gathers the sky, so both only keep their slots).
//
// The diffuse pass stores each ray's radiance for the harmonics build. The
// validation pass comes before it and re-traces last frame's rays: a ray whose
// radiance changed means the scene around the entry changed, and the entry's
// running mean starts again.
#ifndef CLIPMAP_RAYS_GLSL
#define CLIPMAP_RAYS_GLSL

#include "clipmap.glsl"

#ifdef FEATURE_MESHLET_RENDERING
#define GEOMETRY_SLOTS 7
#else
#define GEOMETRY_SLOTS 8
#endif

struct RayConstants {
  uint rayCount;
  uint skipShadowMask;
  float indirectLightMultiplier;
  uint raysPerEntry;
  float one;
};

// The six slots of the sky, in its binding order.
struct SkySlots {
  RawBuffer diskConstants;
  Texture cubemap;
  uint atmosphereConstants;
  uint luts[3];
};

struct Bindings {
  Tlas tlas;
  RayConstants rays;
  ClipmapConstants k;
  ClipmapBuffers cache;
  uint geometry[GEOMETRY_SLOTS];
  uint mesh[3];
  uint scene[1];
  SkySlots sky;
  uint lightCdf[6];
  uint lightBvh[5];
  uint locations;
  uint seeds;
  RawBuffer traced;  // the count, then the traced entries
};
TAVIK_DECLARE_BINDINGS()

#if QUALITY == 0
const float kRayMaxT = 64.0;
#elif QUALITY == 1
const float kRayMaxT = 512.0;
#else
const float kRayMaxT = 4096.0;
#endif
const float kNoHit = -1.0;
// Hit points are claimed this far back along the ray, off the surface.
const float kSurfaceOffset = 1e-3;
// A re-traced ray whose radiance moved by more than this share starts the mean again.
const float kChangedRadiance = 0.05;

layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLED_IMAGES_BINDING) uniform textureCube clipmapCubeTextures[];
const uint kLinearClampSampler = 3u;

vec3 skyRadiance(SkySlots sky, vec3 direction) {
  if (!handleIsValid(sky.cubemap.handle)) return vec3(0.0);
  return textureLod(samplerCube(clipmapCubeTextures[nonuniformEXT(handleIndex(sky.cubemap.handle))],
                                tavik_samplers[kLinearClampSampler]),
                    direction, 0.0)
      .rgb;
}

struct CacheRay {
  bool live;
  uint entry;
  uint ray;
  uint frame;  // the frame whose seed the direction comes from
  vec3 origin;
  vec3 direction;
};

uint rayFrame(Bindings b, uint entry) {
#ifdef VALIDATION_RAYS
  return loadWord(b.cache.cacheData, entry * kDataWords + kRayFrameWord);
#else
  return b.k.frameIndex;
#endif
}

// Launch index `index` is ray index % perEntry of the listed entry index / perEntry,
// so each ray's work depends only on its entry and its ray, never on the list's order.
CacheRay cacheRay(Bindings b, uint index) {
  CacheRay r;
  r.live = false;
  uint perEntry = max(b.rays.raysPerEntry, 1u);
  uint listed = min(rawLoad(b.traced, 0u), kEntryCount);
  if (index >= b.rays.rayCount || index / perEntry >= listed) return r;
  r.entry = rawLoad(b.traced, (1u + index / perEntry) * 4u);
  r.ray = index % perEntry;
  if (r.entry >= kEntryCount || !entryTraced(b.cache, r.entry)) return r;
#ifdef VALIDATION_RAYS
  uint stored = loadWord(b.cache.cacheData, r.entry * kDataWords + kRayCountWord);
  if (r.ray >= stored) return r;
#endif
  r.frame = rayFrame(b, r.entry);
  r.origin = entryOrigin(b.cache, r.entry).xyz;
  uint seed = raySeed(clipmapCellOf(b.k, r.origin, entryLevel(b.cache, r.entry)), entryLevel(b.cache, r.entry),
                      r.frame, r.ray);
  r.direction = uniformSphere(random2(seed));
  r.live = true;
#ifndef VALIDATION_RAYS
  // With the determinism check on, the frame's seeds are kept for the check's
  // own kernels; the validation re-derives last frame's from the stored frame.
  if (b.k.determinismCheck != 0u && handleIsValid(b.seeds)) storeWord(b.seeds, r.entry * 16u + r.ray, seed);
#endif
  return r;
}

vec3 hitRadiance(Bindings b, CacheRay r, float t) {
  if (t < 0.0) return skyRadiance(b.sky, r.direction);
  vec3 point = r.origin + r.direction * max(t - kSurfaceOffset, 0.0);
  uint entry = clipmapFind(b.k, b.cache, point);
#if QUALITY == 0
  return vec3(0.0);
#else
  return b.rays.indirectLightMultiplier * clipmapReflectedRadiance(b.cache, entry, -r.direction);
#endif
}

void finishRay(Bindings b, CacheRay r, float t) {
  vec3 radiance = hitRadiance(b, r, t);
  uint base = r.entry * kDataWords + r.ray * 3u;
#ifdef VALIDATION_RAYS
  vec3 before = vec3(loadFloat(b.cache.cacheData, base), loadFloat(b.cache.cacheData, base + 1u),
                     loadFloat(b.cache.cacheData, base + 2u));
  if (any(greaterThan(abs(radiance - before), kChangedRadiance * max(abs(before), vec3(1e-3))))) {
    storeWord(b.cache.cacheData, r.entry * kDataWords + kResetWord, 1u);
  }
#else
  storeFloat(b.cache.cacheData, base, radiance.r);
  storeFloat(b.cache.cacheData, base + 1u, radiance.g);
  storeFloat(b.cache.cacheData, base + 2u, radiance.b);
  if (r.ray == 0u) {
    storeWord(b.cache.cacheData, r.entry * kDataWords + kRayFrameWord, r.frame);
    storeWord(b.cache.cacheData, r.entry * kDataWords + kRayCountWord, min(b.rays.raysPerEntry, kMaxRaysPerEntry));
    storeWord(b.locations, r.entry,
              clipmapWordIndex(b.k, clipmapCellOf(b.k, r.origin, entryLevel(b.cache, r.entry)),
                               entryLevel(b.cache, r.entry)));
  }
#endif
}

#endif  // CLIPMAP_RAYS_GLSL
