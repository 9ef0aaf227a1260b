#version 460
// The reservoirs' samples traced again with inline ray queries, one thread
// per trace pixel (validation_rays.glsl).
#define TAVIK_BINDLESS_RAY_QUERY
#include "validation_rays.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  Bindings b = loadBindings();
  uvec2 t = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(t, uvec2(b.traceWidth, b.traceHeight)))) return;
  ValidationRay ray = validationRay(b, t);
  float hitT = -1.0;
  if (ray.traced) {
    rayQueryEXT query;
    rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsNoneEXT, 0xFF, ray.origin, 0.0, ray.direction, ray.far);
    uint tested = 0u;
    while (rayQueryProceedEXT(query)) {
      if (rayQueryGetIntersectionTypeEXT(query, false) != gl_RayQueryCandidateIntersectionTriangleEXT) continue;
      if (cutOutTestLeft(tested) && cutOutCandidatePasses(b, RAY_CUT_OUT_CANDIDATE(query))) continue;
      rayQueryConfirmIntersectionEXT(query);
    }
    if (rayQueryGetIntersectionTypeEXT(query, true) != gl_RayQueryCommittedIntersectionNoneEXT) {
      hitT = rayQueryGetIntersectionTEXT(query, true);
    }
  }
  storeValidation(b, t, ray, hitT);
}
