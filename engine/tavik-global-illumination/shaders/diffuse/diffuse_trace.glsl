// The diffuse ray pass's bindings and what its inline and pipeline kernels
// share: a ray that escapes brings back the sky, one that hits brings back
// what the irradiance clipmap cache holds for the surface it lands on (and
// votes for that surface's cell, or claims it an entry), or nothing without
// the cache; both are scaled by the indirect-light multiplier. The surface's
// normal is the hit triangle's interpolated vertex normal, read through the
// world's mesh records (facing the ray where they are missing). The entry is
// rewritten with the radiance and the hit distance (-1 a miss, -2 no ray).
//
// Next-event estimation: a hit that faces the sun asks for a shadow ray
// towards it. Its NEE entry (seven words) holds the ray's origin, its
// octahedral direction, its longest distance (0: no ray) and, as four halves,
// the radiance the surface reflects towards the diffuse ray when the sun is
// seen: albedo / pi times the sun's radiance times the cosine at the hit.
//
// With the neural radiance cache bound, every hit also writes a query for
// the radiance leaving the surface towards the ray's origin, at the ray's
// own vertex-id slot; the cache's injection then replaces the ray's radiance
// with the answer. The answer holds the sun's light at the hit as well, so a
// hit with a query asks for no shadow ray.
#ifndef DIFFUSE_TRACE_GLSL
#define DIFFUSE_TRACE_GLSL

#include "clipmap.glsl"
#include "diffuse_gi.glsl"
#include "ray_hit_payload.glsl"
#include "mesh_hit_surface.glsl"
#include "nrc_queries.glsl"

struct Bindings {
  Tlas tlas;
  uint traceWidth, traceHeight, seed, validation;
  float indirectLightMultiplier, one;
  uint quality;
  float cameraPosition[3];
  ClipmapConstants clipmapConstants;
  ClipmapBuffers clipmap;
  uint hashGridCache[22];
  NrcQuerySlots nrc;
  MeshSlots geometry;
  uint mesh[3];
  uint scene[1];
  SkySlots sky;
  uint lightCdf[6];
  uint lightBvh[5];
  RwRawBuffer rays;
  RwRawBuffer nee;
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

RayHitPayload noHit() { return RayHitPayload(-1.0, 0u, 0u, 0u, vec2(0.0), mat4x3(1.0)); }

// The reflectance of every surface a diffuse ray hits, as the cache assumes.
const float kHitAlbedo = kClipmapAlbedo;

// The sun of the sky's disk record: the direction towards it and its radiance.
vec3 sunDirection(SkySlots sky) {
  return uintBitsToFloat(
      uvec3(rawLoad(sky.diskConstants, 4u), rawLoad(sky.diskConstants, 8u), rawLoad(sky.diskConstants, 12u)));
}
vec3 sunColor(SkySlots sky) {
  return uintBitsToFloat(
      uvec3(rawLoad(sky.diskConstants, 16u), rawLoad(sky.diskConstants, 20u), rawLoad(sky.diskConstants, 24u)));
}

// The normal of the surface hit, facing the ray: the mesh's where the hit
// names a node whose records are bound, else the ray's reverse.
vec3 hitNormal(Bindings b, RayHitPayload hit, vec3 direction) {
#ifdef FEATURE_MESHLET_RENDERING
  // The cluster world's slots hold no mesh records.
  return -direction;
#endif
  if (!handleIsValid(b.geometry.nodeMeshPartOffsets.handle)) return -direction;
  if (hit.instance >= 0x3FFFFFFFu) return -direction;
  if (!meshHasWord(b.geometry.nodeMeshPartOffsets, hit.instance * 4u)) return -direction;
  uint part = meshWord(b.geometry.nodeMeshPartOffsets, hit.instance * 4u) + hit.geometry;
  return hitSurface(b.geometry, hit.instance, part, hit.primitive, hit.barycentrics, hit.toWorld, direction).normal;
}

void storeResult(Bindings b, uint i, DiffuseRay ray, RayHitPayload hit) {
  float t = hit.t;
  vec3 radiance = vec3(0.0);
  vec3 shadowOrigin = vec3(0.0), towardsSun = vec3(0.0, 1.0, 0.0), sunlit = vec3(0.0);
  float shadowMaxT = 0.0;
  if (ray.valid && t < 0.0) radiance = skyRadiance(b.sky, ray.direction) * b.indirectLightMultiplier;
  if (ray.valid && t >= 0.0) {
    vec3 point = ray.origin + ray.direction * t;
    vec3 normal = hitNormal(b, hit, ray.direction);
    // An absent cache binds empty slots: its handles are invalid.
    if (handleIsValid(b.clipmap.clipmap)) {
      uint entry = clipmapFindOrClaim(b.clipmapConstants, b.clipmap, point + normal * kRayOffset);
      radiance = clipmapReflectedRadiance(b.clipmap, entry, normal) * b.indirectLightMultiplier;
    }
    const bool queried = nrcWriteQuery(b.nrc, i, point + normal * kRayOffset, -ray.direction, normal, vec3(kHitAlbedo));
    vec3 l = sunDirection(b.sky);
    vec3 sun = sunColor(b.sky);
    float cosine = dot(normal, l);
    // Also false for a zero or NaN direction.
    if (!queried && cosine > 0.0 && dot(l, l) > 0.0 && max(sun.r, max(sun.g, sun.b)) > 0.0) {
      l = normalize(l);
      shadowOrigin = point + normal * kRayOffset;
      towardsSun = l;
      shadowMaxT = kRayMaxT;
      sunlit = kHitAlbedo / kPi * sun * dot(normal, l) * b.indirectLightMultiplier;
    }
  }
  storeFloat(b.rays, i * 4u + 0u, radiance.r);
  storeFloat(b.rays, i * 4u + 1u, radiance.g);
  storeFloat(b.rays, i * 4u + 2u, radiance.b);
  storeFloat(b.rays, i * 4u + 3u, ray.valid ? t : -2.0);
  storeFloat(b.nee, i * 7u + 0u, shadowOrigin.x);
  storeFloat(b.nee, i * 7u + 1u, shadowOrigin.y);
  storeFloat(b.nee, i * 7u + 2u, shadowOrigin.z);
  rawStore(b.nee, (i * 7u + 3u) * 4u, packSnorm2x16(octEncode(towardsSun)));
  storeFloat(b.nee, i * 7u + 4u, shadowMaxT);
  sunlit = min(sunlit, vec3(65504.0));
  rawStore(b.nee, (i * 7u + 5u) * 4u, packHalf2x16(sunlit.rg));
  rawStore(b.nee, (i * 7u + 6u) * 4u, packHalf2x16(vec2(sunlit.b, 0.0)));
}

#endif  // DIFFUSE_TRACE_GLSL
