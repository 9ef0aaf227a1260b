#version 460
// Both rays by inline ray queries, one thread per traced pixel. Push words
// 0 and 1: the traced extent.
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "transmission.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

float nearestHit(Bindings b, vec3 origin, vec3 direction) {
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT, kTransmissionCullMask, origin, 0.0, direction,
                        kRayMaxT);
  while (rayQueryProceedEXT(query)) {
  }
  if (rayQueryGetIntersectionTypeEXT(query, true) != gl_RayQueryCommittedIntersectionTriangleEXT) return kMiss;
  return rayQueryGetIntersectionTEXT(query, true);
}

void main() {
  Bindings b = loadBindings();
  uvec2 traced = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(traced, uvec2(userData0, userData1)))) return;
  RefractedRay ray = refractedRay(b, traced);
  float t = ray.water ? nearestHit(b, ray.origin, ray.direction) : kMiss;
  float sunT = t >= 0.0 ? nearestHit(b, bedOrigin(ray, t), transmissionSunDirection(b.sky)) : kMiss;
  storeTransmission(b, traced, ray, t, sunT);
}
