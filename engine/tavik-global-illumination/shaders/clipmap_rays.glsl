// The two ray passes of the cache, shared by the inline and the pipeline
// kernels: one thread per ray of the traced entries the frame's list names,
// rays per entry side by side. Each ray leaves
// its entry's origin in a direction of the uniform sphere that its seed
// fixes; a miss brings the sky's radiance. A hit is lit as the diffuse GI
// rays light theirs (gi_lights.glsl): it brings back its material's emission,
// the light of one light drawn for it (the sun or a point of an emitter,
// through the frame's light sampler) that a shadow ray from it reaches (past
// any water), reflected by its albedo, and from High and Medium quality on the
// irradiance the cache holds where it lands, reflected by its albedo; all
// but the emission are scaled by the indirect-light multiplier. The light's
// draw comes from the ray's seed, so a validation ray re-traced from last
// frame's seed draws the same light. A candidate hit on a non-opaque
// triangle lets the ray through where its texel is cut out. The hit's
// surface and material are read through the mesh records and the scene's
// material records, in the model of the pass's one push-constant word.
//
// Defines: VALIDATION_RAYS (else the diffuse rays), QUALITY (0 low, 1 medium,
// 2 high), LIGHT_BVH (the scene's light BVH is bound instead of its CDF).
//
// The diffuse pass stores each ray's radiance for the harmonics build. The
// validation pass comes before it and re-traces last frame's rays: a ray whose
// radiance changed means the scene around the entry changed, and the entry's
// running mean starts again.
#ifndef CLIPMAP_RAYS_GLSL
#define CLIPMAP_RAYS_GLSL

#include "clipmap.glsl"
#include "diffuse_gi.glsl"
#include "gi_lights.glsl"
#include "ray_masks.glsl"

struct RayConstants {
  uint rayCount;
  uint skipShadowMask;
  float indirectLightMultiplier;
  uint raysPerEntry;
  float one;
};

struct Bindings {
  Tlas tlas;
  RayConstants rays;
  ClipmapConstants k;
  ClipmapBuffers cache;
#ifdef FEATURE_MESHLET_RENDERING
  uint geometry[7];  // the cluster world's, which holds no mesh records
#else
  MeshSlots geometry;
#endif
  uint mesh[3];
  uint scene[1];
  SkySlots sky;
  LightHierarchySlots lightCdf;
  LightBvhSlots lightBvh;
  uint locations;
  uint seeds;
  RawBuffer traced;  // the count, then the traced entries
  VtSlots virtualTextures;  // absent: nothing is virtual
};
TAVIK_DECLARE_BINDINGS()

#if QUALITY == 0
const float kCacheRayMaxT = 64.0;
#elif QUALITY == 1
const float kCacheRayMaxT = 512.0;
#else
const float kCacheRayMaxT = 4096.0;
#endif
const float kNoHit = -1.0;
// Hit points are claimed this far back along the ray, off the surface.
const float kSurfaceOffset = 1e-3;
// A re-traced ray whose radiance moved by more than this share starts the mean again.
const float kChangedRadiance = 0.05;

// Whether a cache ray or its shadow ray goes on through a candidate hit on a
// non-opaque triangle of node `node` (the instance's custom index).
bool cutOutCandidatePasses(Bindings b, uint node, uint geometry, uint primitive, vec2 barycentrics) {
#ifdef FEATURE_MESHLET_RENDERING
  return false;
#else
  vtUseKernelSet(b.virtualTextures);  // a virtual map's alpha from what is resident
  return giCutOutPasses(b.geometry, b.scene[0], userData0, node, geometry, primitive, barycentrics);
#endif
}

struct CacheRay {
  bool live;
  uint entry;
  uint ray;
  uint frame;  // the frame whose seed the direction comes from
  uint seed;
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
  r.seed = seed;
  r.live = true;
#ifndef VALIDATION_RAYS
  // With the determinism check on, the frame's seeds are kept for the check's
  // own kernels; the validation re-derives last frame's from the stored frame.
  if (b.k.determinismCheck != 0u && handleIsValid(b.seeds)) storeWord(b.seeds, r.entry * 16u + r.ray, seed);
#endif
  return r;
}

// What a ray brings back before its shadow ray is traced, and that shadow ray.
struct CacheHit {
  vec3 radiance;
  GiHitLight light;
};

CacheHit shadeCacheRay(Bindings b, CacheRay r, RayHitPayload hit) {
  CacheHit h = CacheHit(vec3(0.0), GiHitLight(vec3(0.0), vec3(0.0, 1.0, 0.0), 0.0, vec3(0.0)));
  if (hit.t < 0.0) {
    h.radiance = skyRadianceBesideSun(b.sky, r.direction);
    return h;
  }
#ifdef FEATURE_MESHLET_RENDERING
  const TracedSurface traced = TracedSurface(rayFacingSurface(r.direction), kNoPart);
#else
  const TracedSurface traced = tracedSurface(b.geometry, hit, r.direction);
#endif
  const vec3 normal = traced.surface.normal;
  vtUseKernelSet(b.virtualTextures);
  const GiHitMaterial material = giHitMaterial(b.scene[0], userData0, traced.part, traced.surface.texCoord);
  h.radiance = material.emission;
#if QUALITY != 0
  const uint entry = clipmapFind(b.k, b.cache, r.origin + r.direction * max(hit.t - kSurfaceOffset, 0.0));
  h.radiance += material.albedo / kClipmapAlbedo * b.rays.indirectLightMultiplier *
                clipmapReflectedRadiance(b.cache, entry, normal);
#endif
  // The light's numbers follow from the ray's seed alone.
  const uint a = pcg(r.seed ^ 0x68e31da4u);
  const uint c = pcg(a);
  const uint d = pcg(c);
  const uint e = pcg(d);
  const vec4 xi = vec4(a >> 8, c >> 8, d >> 8, e >> 8) / 16777216.0;
  h.light = giHitLight(b.sky, b.lightCdf, b.lightBvh, r.origin + r.direction * hit.t + normal * kRayOffset, normal,
                       material.albedo, b.rays.indirectLightMultiplier, xi, float(pcg(e) >> 8) / 16777216.0);
  return h;
}

// `radiance`: what the ray brought back, its shadow ray's light included.
void finishRay(Bindings b, CacheRay r, vec3 radiance) {
  radiance = any(isnan(radiance)) ? vec3(0.0) : radiance;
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
