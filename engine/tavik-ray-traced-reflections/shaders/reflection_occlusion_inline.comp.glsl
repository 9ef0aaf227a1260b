#version 460
// Specular-occlusion rays traced with inline ray queries, one thread per traced pixel.
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "reflection_occlusion.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  Bindings b = loadBindings();
  uvec2 p = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(p, extentOf(b.traceExtent)))) return;
  ShadowRay ray = shadowRay(b, p);
  if (!ray.traced) {
    storeMask(b, p, ray.mask);
    return;
  }
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT | gl_RayFlagsTerminateOnFirstHitEXT,
                        b.traceMask & kSunVisibilityCullMask, ray.origin, 0.0, ray.direction, kRayMaxT);
  while (rayQueryProceedEXT(query)) {
  }
  bool blocked = rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT;
  storeMask(b, p, blocked ? b.occlusionValue : 1.0);
}
