#version 460
// Shadow rays of next-event estimation, traced inline.
#define TAVIK_BINDLESS_RAY_QUERY
#include "nee_rays.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  Bindings b = loadBindings();
  uvec2 t = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(t, uvec2(userData0, userData1)))) return;
  uint i = t.y * userData0 + t.x;
  ShadowRay ray = loadShadowRay(b, i);
  float visible = 0.0;
  if (ray.maxT > 0.0) {
    rayQueryEXT query;
    rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsTerminateOnFirstHitEXT, kSunVisibilityCullMask,
                          ray.origin, 0.0, ray.direction, ray.maxT);
    uint tested = 0u;
    while (rayQueryProceedEXT(query)) {
      if (rayQueryGetIntersectionTypeEXT(query, false) != gl_RayQueryCandidateIntersectionTriangleEXT) continue;
      if (cutOutTestLeft(tested) && cutOutCandidatePasses(b, RAY_CUT_OUT_CANDIDATE(query))) continue;
      rayQueryConfirmIntersectionEXT(query);
    }
    visible = rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionNoneEXT ? 1.0 : 0.0;
  }
  rawStore(b.neeResults, i * 4u, packRgb9e5(ray.radiance * visible));
}
