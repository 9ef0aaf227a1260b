#version 460
// One ray per launch cell, straight down the -z axis from the cell's origin;
// writes the hit instance's custom index + 1, or 0 for a miss.
#extension GL_EXT_ray_tracing : require
#include "bindless.glsl"
layout(set = TAVIK_TLAS_SET, binding = TAVIK_ACCELERATION_STRUCTURES_BINDING) uniform accelerationStructureEXT tlases[];

struct Bindings {
  uint count;
  Tlas tlas;
  RawBuffer origins;
  RwRawBuffer mask;
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) rayPayloadEXT uint payload;
void main() {
  Bindings b = loadBindings();
  uint i = gl_LaunchIDEXT.y * gl_LaunchSizeEXT.x + gl_LaunchIDEXT.x;
  if (i >= b.count) return;
  vec3 origin = vec3(uintBitsToFloat(rawLoad(b.origins, i * 12u)), uintBitsToFloat(rawLoad(b.origins, i * 12u + 4u)),
                     uintBitsToFloat(rawLoad(b.origins, i * 12u + 8u)));
  payload = 0xFFFFFFFFu;
  traceRayEXT(tlases[nonuniformEXT(handleIndex(b.tlas.handle))], gl_RayFlagsOpaqueEXT, 0xFF, 0, 0, 0, origin, 0.0,
              vec3(0, 0, -1), 100.0, 0);
  rawStore(b.mask, i * 4u, payload);
}
