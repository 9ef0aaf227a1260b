#version 460
// Diffuse rays traced with inline ray queries, one thread per trace pixel; a
// candidate on a non-opaque triangle is kept unless its texel is cut out (at
// most kCutOutMaxTestedCandidates tested, ray_cut_out.glsl).
#define TAVIK_BINDLESS_RAY_QUERY
#include "diffuse_trace.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  Bindings b = loadBindings();
  uvec2 t = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(t, uvec2(b.traceWidth, b.traceHeight)))) return;
  uint i = t.y * b.traceWidth + t.x;
  DiffuseRay ray = loadRay(b, i);
  RayHitPayload hit = noHit();
  if (ray.valid) {
    rayQueryEXT query;
    rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsNoneEXT, 0xFF, ray.origin, 0.0, ray.direction,
                          kRayMaxT);
    uint tested = 0u;
    while (rayQueryProceedEXT(query)) {
      if (rayQueryGetIntersectionTypeEXT(query, false) != gl_RayQueryCandidateIntersectionTriangleEXT) continue;
      if (cutOutTestLeft(tested) && cutOutCandidatePasses(b, RAY_CUT_OUT_CANDIDATE(query))) continue;
      rayQueryConfirmIntersectionEXT(query);
    }
    GI_TAKE_COMMITTED_HIT(query, hit)
  }
  storeResult(b, i, ray, hit);
}
