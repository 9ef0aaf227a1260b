#version 460
// The cache's rays traced by the ray-tracing pipeline, one launch cell per
// ray; a hit's shadow ray follows through the same hit group, ending at its
// first hit.
#extension GL_EXT_ray_tracing : require
#include "clipmap_rays.glsl"

layout(set = TAVIK_TLAS_SET, binding = TAVIK_ACCELERATION_STRUCTURES_BINDING) uniform accelerationStructureEXT
    clipmapTlases[];

layout(location = 0) rayPayloadEXT RayHitPayload hit;

void main() {
  Bindings b = loadBindings();
  uint index = gl_LaunchIDEXT.x;
  CacheRay r = cacheRay(b, index);
  if (!r.live) return;
  hit = noHit();
  traceRayEXT(clipmapTlases[nonuniformEXT(handleIndex(b.tlas.handle))], gl_RayFlagsNoneEXT, 0xFF, 0, 0, 0, r.origin,
              0.0, r.direction, kCacheRayMaxT, 0);
  const CacheHit shaded = shadeCacheRay(b, r, hit);
  vec3 radiance = shaded.radiance;
  if (shaded.light.maxT > 0.0) {
    hit = noHit();
    traceRayEXT(clipmapTlases[nonuniformEXT(handleIndex(b.tlas.handle))], gl_RayFlagsTerminateOnFirstHitEXT,
                kSunVisibilityCullMask, 0, 0, 0, shaded.light.origin, 0.0, shaded.light.direction, shaded.light.maxT,
                0);
    if (hit.t < 0.0) radiance += shaded.light.reflected;
  }
  finishRay(b, r, radiance);
}
