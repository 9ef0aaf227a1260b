// The diffuse ray pass's bindings and what its inline and pipeline kernels
// share: a ray that escapes brings back the sky; one that hits brings back
// the emission of the surface it lands on, plus what the irradiance clipmap
// cache holds there (and a vote for that surface's cell, or a claim of an
// entry) reflected by the surface's albedo, or no reflected light without the
// cache; everything but the emission is scaled by the indirect-light
// multiplier. The surface's normal is the hit triangle's interpolated vertex
// normal, read through the world's mesh records (facing the ray where they are
// missing); its albedo and emission come from its material record, in the
// model of the pass's one push-constant word (gi_lights.glsl). The entry is
// rewritten with the radiance and the sample, the ray's direction and hit
// distance (packSample, diffuse_gi.glsl).
//
// With the hash-grid radiance cache bound instead, a hit whose cell's slot
// took samples brings back that slot's radiance: what the surface sent back
// along the traced paths that passed it, its emission and all the light it
// reflects (the lights' direct light among it), the reflected part scaled by
// the indirect-light multiplier. Such a hit asks for no shadow ray; a hit in
// a cell no path passed is lit as without a cache.
//
// Next-event estimation: a hit asks for one shadow ray, towards the sun or
// towards a point on an emitter drawn through the frame's light sampler; with
// both at hand each is taken by its share of the light the hit would receive
// unshadowed, and counts over that chance. Its NEE entry
// (seven words) holds the ray's origin, its octahedral direction, its longest
// distance (0: no ray) and, as four halves, the radiance the surface reflects
// towards the diffuse ray when the light is seen: albedo / pi times the
// light's irradiance at the hit.
//
// With the neural radiance cache bound, every hit also writes a query for
// the radiance leaving the surface towards the ray's origin, at the ray's
// own vertex-id slot; the cache's injection then replaces the ray's radiance
// with the answer. The answer holds the lights' light at the hit as well, so
// a hit with a query asks for no shadow ray.
//
// A candidate hit on a non-opaque triangle (a cut-out part, such as a leaf
// card) is tested against its material's alpha, as the shadow rays test it
// (ray_cut_out.glsl): the ray goes on through a clear texel, for at most
// kCutOutMaxTestedCandidates candidates; past them a candidate is opaque.
#ifndef DIFFUSE_TRACE_GLSL
#define DIFFUSE_TRACE_GLSL

#include "clipmap.glsl"
#include "diffuse_gi.glsl"
#include "gi_lights.glsl"
#include "mesh_hit_surface.glsl"
#include "nrc_queries.glsl"
#include "radiance_cache.glsl"
#include "ray_cut_out.glsl"
#include "ray_hit_payload.glsl"

struct Bindings {
  Tlas tlas;
  uint traceWidth, traceHeight, seed, validation;
  float indirectLightMultiplier, one;
  uint quality;
  float cameraPosition[3];
  ClipmapConstants clipmapConstants;
  ClipmapBuffers clipmap;
  RadianceCacheBindings hashGridCache;
  NrcQuerySlots nrc;
  MeshSlots geometry;
  uint mesh[3];
  uint scene[1];
  SkySlots sky;
  LightHierarchySlots lightCdf;
  LightBvhSlots lightBvh;
  RwRawBuffer rays;
  RwRawBuffer nee;
  VtSlots virtualTextures;  // absent: nothing is virtual
};
TAVIK_DECLARE_BINDINGS()

struct DiffuseRay {
  bool valid;
  vec3 origin;
  vec3 direction;
};

DiffuseRay loadRay(Bindings b, uint i) {
  DiffuseRay ray;
  uint word = rawLoad(b.rays, i * 16u + 12u);
  ray.valid = word != kNoRay;
  ray.origin = vec3(loadFloat(b.rays, i * 4u), loadFloat(b.rays, i * 4u + 1u), loadFloat(b.rays, i * 4u + 2u));
  ray.direction = ray.valid ? octDecode(unpackSnorm2x16(word)) : vec3(0.0, 1.0, 0.0);
  return ray;
}

// Whether a diffuse ray goes on through a candidate hit on a non-opaque
// triangle of node `node` (the instance's custom index); the material model
// is the pass's push-constant word.
bool cutOutCandidatePasses(Bindings b, uint node, uint geometry, uint primitive, vec2 barycentrics) {
  vtUseKernelSet(b.virtualTextures);  // a virtual map's alpha from what is resident
  return giCutOutPasses(b.geometry, b.scene[0], userData0, node, geometry, primitive, barycentrics);
}

// The trace's own random numbers for ray `i`, apart from the preparation's:
// four for the emitter's point, one to choose between the lights.
struct NeeRandom {
  vec4 light;
  float choice;
};
NeeRandom neeRandom(Bindings b, uint i) {
  const uint a = pcg(i ^ pcg(b.seed ^ 0x5bd1e995u));
  const uint c = pcg(a);
  const uint d = pcg(c);
  const uint e = pcg(d);
  return NeeRandom(vec4(a >> 8, c >> 8, d >> 8, e >> 8) / 16777216.0, float(pcg(e) >> 8) / 16777216.0);
}

// The most light a ray and its shadow ray may each bring back, per channel:
// a lamp's emission or a point drawn close to it would otherwise overflow
// the halves the reservoirs keep once merged, and spread through the reuse.
const float kMaxRayRadiance = 1024.0;

void storeResult(Bindings b, uint i, DiffuseRay ray, RayHitPayload hit) {
  float t = hit.t;
  vec3 radiance = vec3(0.0);
  vec3 shadowOrigin = vec3(0.0), towardsLight = vec3(0.0, 1.0, 0.0), lit = vec3(0.0);
  float shadowMaxT = 0.0;
  if (ray.valid && t < 0.0) radiance = skyRadianceBesideSun(b.sky, ray.direction) * b.indirectLightMultiplier;
  if (ray.valid && t >= 0.0) {
    vec3 point = ray.origin + ray.direction * t;
    const TracedSurface traced = tracedSurface(b.geometry, hit, ray.direction);
    const vec3 normal = traced.surface.normal;
    vtUseKernelSet(b.virtualTextures);
    const GiHitMaterial material = giHitMaterial(b.scene[0], userData0, traced.part, traced.surface.texCoord);
    // An absent cache binds empty slots: its handles are invalid.
    if (handleIsValid(b.clipmap.clipmap)) {
      uint entry = clipmapFindOrClaim(b.clipmapConstants, b.clipmap, point + normal * kRayOffset);
      radiance = material.albedo / kClipmapAlbedo * clipmapReflectedRadiance(b.clipmap, entry, normal) *
                 b.indirectLightMultiplier;
    }
    vec3 held;
    const bool cached = handleIsValid(b.hashGridCache.radiance.handle) &&
                        rcHeldRadiance(b.hashGridCache, point + normal * kRayOffset, held);
    radiance = cached ? material.emission + max(held - material.emission, vec3(0.0)) * b.indirectLightMultiplier
                      : radiance + material.emission;
    const bool queried = nrcWriteQuery(b.nrc, i, point + normal * kRayOffset, -ray.direction, normal, material.albedo);
    if (!queried && !cached) {
      const NeeRandom xi = neeRandom(b, i);
      const GiHitLight light = giHitLight(b.sky, b.lightCdf, b.lightBvh, point + normal * kRayOffset, normal,
                                          material.albedo, b.indirectLightMultiplier, xi.light, xi.choice);
      shadowOrigin = light.origin;
      towardsLight = light.direction;
      shadowMaxT = light.maxT;
      lit = light.reflected;
    }
  }
  radiance = any(isnan(radiance)) ? vec3(0.0) : min(radiance, vec3(kMaxRayRadiance));
  storeFloat(b.rays, i * 4u + 0u, radiance.r);
  storeFloat(b.rays, i * 4u + 1u, radiance.g);
  storeFloat(b.rays, i * 4u + 2u, radiance.b);
  rawStore(b.rays, i * 16u + 12u, ray.valid ? packSample(ray.direction, t) : noSample());
  storeFloat(b.nee, i * 7u + 0u, shadowOrigin.x);
  storeFloat(b.nee, i * 7u + 1u, shadowOrigin.y);
  storeFloat(b.nee, i * 7u + 2u, shadowOrigin.z);
  rawStore(b.nee, (i * 7u + 3u) * 4u, packSnorm2x16(octEncode(towardsLight)));
  storeFloat(b.nee, i * 7u + 4u, shadowMaxT);
  lit = any(isnan(lit)) ? vec3(0.0) : min(lit, vec3(kMaxRayRadiance));
  rawStore(b.nee, (i * 7u + 5u) * 4u, packHalf2x16(lit.rg));
  rawStore(b.nee, (i * 7u + 6u) * 4u, packHalf2x16(vec2(lit.b, 0.0)));
}

#endif  // DIFFUSE_TRACE_GLSL
