// The diffuse ray pass's bindings and what its inline and pipeline kernels
// share: a ray that escapes brings back the sky, one that hits brings back
// what the irradiance clipmap cache holds for the surface it lands on (and
// votes for that surface's cell, or claims it an entry), or nothing without
// the cache; both are scaled by the indirect-light multiplier. The entry is
// rewritten with the radiance and the hit distance (-1 a miss, -2 no ray);
// the NEE entry asks for no shadow ray while no light is sampled.
#ifndef DIFFUSE_TRACE_GLSL
#define DIFFUSE_TRACE_GLSL

#include "clipmap.glsl"
#include "diffuse_gi.glsl"

struct Bindings {
  Tlas tlas;
  uint traceWidth, traceHeight, seed, validation;
  float indirectLightMultiplier, one;
  uint quality;
  float cameraPosition[3];
  ClipmapConstants clipmapConstants;
  ClipmapBuffers clipmap;
  uint hashGridCache[22];
  uint nrc[18];
  uint geometry[8];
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

// `t` is the hit distance, negative for a miss.
void storeResult(Bindings b, uint i, DiffuseRay ray, float t) {
  vec3 radiance = vec3(0.0);
  if (ray.valid && t < 0.0) radiance = skyRadiance(b.sky, ray.direction) * b.indirectLightMultiplier;
  if (ray.valid && t >= 0.0) {
    // An absent cache binds empty slots: its handles are invalid.
    if (handleIsValid(b.clipmap.clipmap)) {
      vec3 point = ray.origin + ray.direction * max(t - kRayOffset, 0.0);
      uint entry = clipmapFindOrClaim(b.clipmapConstants, b.clipmap, point);
      radiance = clipmapReflectedRadiance(b.clipmap, entry, -ray.direction) * b.indirectLightMultiplier;
    }
  }
  storeFloat(b.rays, i * 4u + 0u, radiance.r);
  storeFloat(b.rays, i * 4u + 1u, radiance.g);
  storeFloat(b.rays, i * 4u + 2u, radiance.b);
  storeFloat(b.rays, i * 4u + 3u, ray.valid ? t : -2.0);
  for (uint w = 0u; w < 7u; ++w) storeFloat(b.nee, i * 7u + w, 0.0);
}

#endif  // DIFFUSE_TRACE_GLSL
