#version 460
// The cache's rays traced with inline ray queries, 64 rays per group.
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
  rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT, 0xFF, r.origin, 0.0, r.direction, kRayMaxT);
  while (rayQueryProceedEXT(query)) {
  }
  float t = kNoHit;
  if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT) {
    t = rayQueryGetIntersectionTEXT(query, true);
  }
  finishRay(b, r, t);
}
