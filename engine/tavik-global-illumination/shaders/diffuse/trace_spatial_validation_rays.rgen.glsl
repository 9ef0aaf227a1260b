#version 460
// The reservoirs' samples traced again by the ray-tracing pipeline, one ray
// per trace pixel (validation_rays.glsl).
#extension GL_EXT_ray_tracing : require
#include "validation_rays.glsl"
#include "ray_hit_payload.glsl"

layout(set = TAVIK_TLAS_SET, binding = TAVIK_ACCELERATION_STRUCTURES_BINDING) uniform accelerationStructureEXT
    giTlases[];

layout(location = 0) rayPayloadEXT ShadowRayPayload payload;

void main() {
  Bindings b = loadBindings();
  uvec2 t = gl_LaunchIDEXT.xy;
  if (any(greaterThanEqual(t, uvec2(b.traceWidth, b.traceHeight)))) return;
  ValidationRay ray = validationRay(b, t);
  float hitT = -1.0;
  if (ray.traced) {
    payload = ShadowRayPayload(-1.0, 0u);
    traceRayEXT(giTlases[nonuniformEXT(handleIndex(b.tlas.handle))], gl_RayFlagsNoneEXT, 0xFF, 0, 0, 0, ray.origin,
                0.0, ray.direction, ray.far, 0);
    hitT = payload.t;
  }
  storeValidation(b, t, ray, hitT);
}
