#version 460
// The cache's rays traced by the ray-tracing pipeline, one launch cell per ray.
#extension GL_EXT_ray_tracing : require
#include "clipmap_rays.glsl"

layout(set = TAVIK_TLAS_SET, binding = TAVIK_ACCELERATION_STRUCTURES_BINDING) uniform accelerationStructureEXT
    clipmapTlases[];

layout(location = 0) rayPayloadEXT float hitT;

void main() {
  Bindings b = loadBindings();
  uint index = gl_LaunchIDEXT.x;
  CacheRay r = cacheRay(b, index);
  if (!r.live) return;
  hitT = kNoHit;
  traceRayEXT(clipmapTlases[nonuniformEXT(handleIndex(b.tlas.handle))], gl_RayFlagsOpaqueEXT, 0xFF, 0, 0, 0, r.origin,
              0.0, r.direction, kRayMaxT, 0);
  finishRay(b, r, hitT);
}
