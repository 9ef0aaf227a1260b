#version 460
// The opacity-micromap debug view: one camera ray per pixel against the
// frame's top level. Hits show the hit triangle's barycentrics tinted by its
// primitive; misses are black. "Force 2 States" asks the traversal for the
// two-state form of the micromaps; "X-Ray Vision" skips opaque geometry, so
// only what the micromaps leave non-opaque is seen through it.
#extension GL_EXT_ray_tracing : require
#include "hybrid_common.glsl"

struct OmmConstants {
  mat4 clipToWorld;
  vec3 position;
  uint width;
  uint height;
  uint force2States;
  uint xRay;
};
HYBRID_DECLARE_CONSTANTS(OmmConstants)

struct Bindings {
  ArrayBuffer constants;
  Tlas tlas;
  uint geometry[8];
  uint meshBuffers[3];
  uint scene;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(set = TAVIK_TLAS_SET, binding = TAVIK_ACCELERATION_STRUCTURES_BINDING) uniform accelerationStructureEXT
    ommTlases[];

layout(location = 0) rayPayloadEXT vec3 color;

// The traversal flag of the two-state form (SPV_EXT_opacity_micromap).
const uint kForceOpacityMicromap2State = 0x400u;

void main() {
  Bindings b = loadBindings();
  OmmConstants c = loadConstants_OmmConstants(b.constants);
  uvec2 pixel = gl_LaunchIDEXT.xy;
  if (pixel.x >= c.width || pixel.y >= c.height) return;
  vec2 uv = (vec2(pixel) + 0.5) / vec2(c.width, c.height);
  // Towards the pixel's farthest point (depth 0), taken without its division:
  // a point 2 cm from an eye far from the origin carries too few digits.
  vec4 far = c.clipToWorld * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
  vec3 direction = normalize(far.xyz - c.position * far.w);
  uint flags = (c.force2States != 0u ? kForceOpacityMicromap2State : 0u) |
               (c.xRay != 0u ? gl_RayFlagsCullOpaqueEXT : 0u);
  color = vec3(0.0);
  traceRayEXT(ommTlases[nonuniformEXT(handleIndex(b.tlas.handle))], flags, 0xFF, 0, 0, 0, c.position, 0.0,
              direction, 1e6, 0);
  textureStore(b.target, ivec2(pixel), vec4(color, 1.0));
}
