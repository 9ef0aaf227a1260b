#version 460
// Reflection rays traced by the ray-tracing pipeline, one launch cell per
// cell of the tile-padded trace extent.
#extension GL_EXT_ray_tracing : require
#include "reflection_trace.glsl"
#include "ray_hit_payload.glsl"

layout(set = TAVIK_TLAS_SET, binding = TAVIK_ACCELERATION_STRUCTURES_BINDING) uniform accelerationStructureEXT
    reflectionTlases[];

layout(location = 0) rayPayloadEXT RayHitPayload payload;

void main() {
  Bindings b = loadBindings();
  BinnedRay ray = binnedRay(b, gl_LaunchIDEXT.xy);
  if (!ray.valid) return;
  // The miss shader sets the distance alone: the rest must not be left undefined.
  payload = RayHitPayload(kMissT, 0u, 0u, 0u, vec2(0.0), mat4x3(1.0), 0u);
  traceRayEXT(reflectionTlases[nonuniformEXT(handleIndex(b.tlas.handle))], gl_RayFlagsOpaqueEXT,
              b.traceMask & 0xFFu, 0, 0, 0, ray.origin, 0.0, ray.direction, kRayMaxT, 0);
  storeHit(b, ray, payload.t, payload.instance, payload.geometry, payload.primitive, payload.barycentrics,
           payload.toWorld);
}
