#version 460
// Shadow rays of next-event estimation, traced by the ray-tracing pipeline.
#extension GL_EXT_ray_tracing : require
#include "nee_rays.glsl"
#include "ray_hit_payload.glsl"

layout(set = TAVIK_TLAS_SET, binding = TAVIK_ACCELERATION_STRUCTURES_BINDING) uniform accelerationStructureEXT
    giTlases[];

layout(location = 0) rayPayloadEXT ShadowRayPayload payload;

void main() {
  Bindings b = loadBindings();
  uvec2 t = gl_LaunchIDEXT.xy;
  if (any(greaterThanEqual(t, uvec2(userData0, userData1)))) return;
  uint i = t.y * userData0 + t.x;
  ShadowRay ray = loadShadowRay(b, i);
  float visible = 0.0;
  if (ray.maxT > 0.0) {
    payload = ShadowRayPayload(-1.0, 0u);
    traceRayEXT(giTlases[nonuniformEXT(handleIndex(b.tlas.handle))], gl_RayFlagsTerminateOnFirstHitEXT,
                kSunVisibilityCullMask, 0, 0, 0, ray.origin, 0.0, ray.direction, ray.maxT, 0);
    visible = payload.t < 0.0 ? 1.0 : 0.0;
  }
  rawStore(b.neeResults, i * 4u, packRgb9e5(ray.radiance * visible));
}
