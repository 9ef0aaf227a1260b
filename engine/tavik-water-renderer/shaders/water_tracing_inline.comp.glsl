#version 460
// Reflection rays traced with inline ray queries, one thread per traced pixel.
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "water_tracing.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  Bindings b = loadBindings();
  uvec2 tracePixel = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(tracePixel, uvec2(b.traceWidth, b.traceHeight)))) return;
  WaterRay ray = waterRay(b, tracePixel);
  float t = kNoHit;
  if (ray.traced) {
    rayQueryEXT query;
    rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT, kReflectionCullMask, ray.origin, 0.0,
                          ray.direction, kRayMaxT);
    while (rayQueryProceedEXT(query)) {
    }
    if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT) {
      t = rayQueryGetIntersectionTEXT(query, true);
    }
  }
  storeReflection(b, tracePixel, ray, t);
}
