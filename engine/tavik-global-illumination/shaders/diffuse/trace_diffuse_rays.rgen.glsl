#version 460
// Diffuse rays traced by the ray-tracing pipeline, one launch cell per trace pixel.
#extension GL_EXT_ray_tracing : require
#include "diffuse_trace.glsl"

layout(set = TAVIK_TLAS_SET, binding = TAVIK_ACCELERATION_STRUCTURES_BINDING) uniform accelerationStructureEXT
    giTlases[];

layout(location = 0) rayPayloadEXT RayHitPayload hit;

void main() {
  Bindings b = loadBindings();
  uvec2 t = gl_LaunchIDEXT.xy;
  if (any(greaterThanEqual(t, uvec2(b.traceWidth, b.traceHeight)))) return;
  uint i = t.y * b.traceWidth + t.x;
  DiffuseRay ray = loadRay(b, i);
  hit = noHit();
  if (ray.valid) {
    traceRayEXT(giTlases[nonuniformEXT(handleIndex(b.tlas.handle))], gl_RayFlagsNoneEXT, 0xFF, 0, 0, 0, ray.origin, 0.0,
                ray.direction, kRayMaxT, 0);
  }
  storeResult(b, i, ray, hit);
}
