#version 460
// Probe rays traced by the ray-tracing pipeline, one launch cell per ray.
#extension GL_EXT_ray_tracing : require
#include "probe_trace.glsl"

layout(set = TAVIK_TLAS_SET, binding = TAVIK_ACCELERATION_STRUCTURES_BINDING) uniform accelerationStructureEXT
    probeTlases[];

// x: hit distance (negative for a miss), y: 1 on a front face.
layout(location = 0) rayPayloadEXT vec2 hit;

void main() {
  Bindings b = loadBindings();
  ProbeRay r = probeRay(b, gl_LaunchIDEXT.x);
  if (!r.valid) return;
  hit = vec2(-1.0, 0.0);
  if (r.traced) {
    traceRayEXT(probeTlases[nonuniformEXT(handleIndex(b.tlas.handle))], gl_RayFlagsOpaqueEXT, 0xFF, 0, 0, 0, r.origin,
                0.0, r.direction, kRayMaxT, 0);
  }
  storeRay(b, r, hit.x, hit.y > 0.5);
}
