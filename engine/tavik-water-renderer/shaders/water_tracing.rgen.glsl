#version 460
// Reflection rays traced by the ray-tracing pipeline, one launch cell per traced pixel.
#extension GL_EXT_ray_tracing : require
#include "water_tracing.glsl"

layout(set = TAVIK_TLAS_SET, binding = TAVIK_ACCELERATION_STRUCTURES_BINDING) uniform accelerationStructureEXT
    waterTlases[];

layout(location = 0) rayPayloadEXT float hitT;

void main() {
  Bindings b = loadBindings();
  uvec2 tracePixel = gl_LaunchIDEXT.xy;
  if (any(greaterThanEqual(tracePixel, uvec2(b.traceWidth, b.traceHeight)))) return;
  WaterRay ray = waterRay(b, tracePixel);
  hitT = kNoHit;
  if (ray.traced) {
    traceRayEXT(waterTlases[nonuniformEXT(handleIndex(b.tlas.handle))], gl_RayFlagsOpaqueEXT, kReflectionCullMask, 0,
                0, 0, ray.origin, 0.0, ray.direction, kRayMaxT, 0);
  }
  storeReflection(b, tracePixel, ray, hitT);
}
