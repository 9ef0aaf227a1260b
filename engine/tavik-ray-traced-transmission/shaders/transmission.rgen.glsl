#version 460
// Both rays by the ray-tracing pipeline, one launch cell per traced pixel:
// the refracted ray takes miss 0 and hit record 0, the sun ray miss 1 and
// hit record 1.
#extension GL_EXT_ray_tracing : require
#include "transmission.glsl"

layout(set = TAVIK_TLAS_SET, binding = TAVIK_ACCELERATION_STRUCTURES_BINDING) uniform accelerationStructureEXT
    transmissionTlases[];

layout(location = 0) rayPayloadEXT float hitT;

float nearestHit(Bindings b, vec3 origin, vec3 direction, uint rayType) {
  hitT = kMiss;
  traceRayEXT(transmissionTlases[nonuniformEXT(handleIndex(b.tlas.handle))], gl_RayFlagsOpaqueEXT,
              kTransmissionCullMask, rayType, 2, rayType, origin, 0.0, direction, kRayMaxT, 0);
  return hitT;
}

void main() {
  Bindings b = loadBindings();
  uvec2 traced = gl_LaunchIDEXT.xy;
  if (any(greaterThanEqual(traced, gl_LaunchSizeEXT.xy))) return;
  RefractedRay ray = refractedRay(b, traced);
  float t = ray.water ? nearestHit(b, ray.origin, ray.direction, 0u) : kMiss;
  float sunT = t >= 0.0 ? nearestHit(b, bedOrigin(ray, t), transmissionSunDirection(b.sky), 1u) : kMiss;
  storeTransmission(b, traced, ray, t, sunT);
}
