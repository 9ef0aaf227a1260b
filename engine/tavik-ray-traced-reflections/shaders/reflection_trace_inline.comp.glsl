#version 460
// Reflection rays traced with inline ray queries, 8 × 8 launch cells per group.
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "reflection_trace.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  Bindings b = loadBindings();
  BinnedRay ray = binnedRay(b, gl_GlobalInvocationID.xy);
  if (!ray.valid) return;
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT, b.traceMask & 0xFFu,
                        ray.origin, 0.0, ray.direction, kRayMaxT);
  while (rayQueryProceedEXT(query)) {
  }
  float t = kMissT;
  uint instance = 0u, geometry = 0u, primitive = 0u;
  vec2 barycentrics = vec2(0.0);
  mat4x3 toWorld = mat4x3(1.0);
  if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT) {
    t = rayQueryGetIntersectionTEXT(query, true);
    instance = rayQueryGetIntersectionInstanceCustomIndexEXT(query, true);
    geometry = rayQueryGetIntersectionGeometryIndexEXT(query, true);
    primitive = rayQueryGetIntersectionPrimitiveIndexEXT(query, true);
    barycentrics = rayQueryGetIntersectionBarycentricsEXT(query, true);
    toWorld = rayQueryGetIntersectionObjectToWorldEXT(query, true);
  }
  storeHit(b, ray, t, instance, geometry, primitive, barycentrics, toWorld);
}
