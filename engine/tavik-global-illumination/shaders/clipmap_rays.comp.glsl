#version 460
// The cache's rays traced with inline ray queries, 64 rays per group; a hit's
// shadow ray follows in the same thread.
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "clipmap_rays.glsl"

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  uint index = gl_GlobalInvocationID.x;
  CacheRay r = cacheRay(b, index);
  if (!r.live) return;
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsNoneEXT, 0xFF, r.origin, 0.0, r.direction,
                        kCacheRayMaxT);
  uint tested = 0u;
  while (rayQueryProceedEXT(query)) {
    if (rayQueryGetIntersectionTypeEXT(query, false) != gl_RayQueryCandidateIntersectionTriangleEXT) continue;
    if (cutOutTestLeft(tested) && cutOutCandidatePasses(b, RAY_CUT_OUT_CANDIDATE(query))) continue;
    rayQueryConfirmIntersectionEXT(query);
  }
  RayHitPayload hit = noHit();
  GI_TAKE_COMMITTED_HIT(query, hit)
  const CacheHit shaded = shadeCacheRay(b, r, hit);
  vec3 radiance = shaded.radiance;
  if (shaded.light.maxT > 0.0) {
    rayQueryEXT shadow;
    rayQueryInitializeEXT(shadow, TAVIK_TLAS(b.tlas), gl_RayFlagsTerminateOnFirstHitEXT, kSunVisibilityCullMask,
                          shaded.light.origin, 0.0, shaded.light.direction, shaded.light.maxT);
    uint shadowTested = 0u;
    while (rayQueryProceedEXT(shadow)) {
      if (rayQueryGetIntersectionTypeEXT(shadow, false) != gl_RayQueryCandidateIntersectionTriangleEXT) continue;
      if (cutOutTestLeft(shadowTested) && cutOutCandidatePasses(b, RAY_CUT_OUT_CANDIDATE(shadow))) continue;
      rayQueryConfirmIntersectionEXT(shadow);
    }
    if (rayQueryGetIntersectionTypeEXT(shadow, true) == gl_RayQueryCommittedIntersectionNoneEXT) {
      radiance += shaded.light.reflected;
    }
  }
  finishRay(b, r, radiance);
}
