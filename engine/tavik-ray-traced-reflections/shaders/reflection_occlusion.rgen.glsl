#version 460
// Specular-occlusion rays traced by the ray-tracing pipeline, one launch cell per traced pixel.
#extension GL_EXT_ray_tracing : require
#include "reflection_occlusion.glsl"

layout(set = TAVIK_TLAS_SET, binding = TAVIK_ACCELERATION_STRUCTURES_BINDING) uniform accelerationStructureEXT
    occlusionTlases[];

layout(location = 0) rayPayloadEXT float blocked;

void main() {
  Bindings b = loadBindings();
  uvec2 p = gl_LaunchIDEXT.xy;
  if (any(greaterThanEqual(p, extentOf(b.traceExtent)))) return;
  ShadowRay ray = shadowRay(b, p);
  if (!ray.traced) {
    storeMask(b, p, ray.mask);
    return;
  }
  blocked = 1.0;
  traceRayEXT(occlusionTlases[nonuniformEXT(handleIndex(b.tlas.handle))],
              gl_RayFlagsOpaqueEXT | gl_RayFlagsTerminateOnFirstHitEXT | gl_RayFlagsSkipClosestHitShaderEXT,
              b.traceMask & kSunVisibilityCullMask, 0, 0, 0, ray.origin, 0.0, ray.direction, kRayMaxT, 0);
  storeMask(b, p, blocked > 0.5 ? b.occlusionValue : 1.0);
}
