#version 460
// The least a shadow ray can cost: per pixel, the ground point (y = 0) under
// the pixel's view ray, one ray query towards the sun that stops at the first
// hit, and the visibility stored. The ray meets the instances the engine's
// sun-visibility rays meet (every one but the water's).
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "bindless.glsl"
#include "ground_ray.glsl"
#include "ray_masks.glsl"

struct Bindings {
  mat4 clipToWorld;
  float eye[3];
  float sun[3];
  uint width;
  uint height;
  Tlas tlas;
  RwTexture visibility;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  uvec2 p = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(p, uvec2(b.width, b.height)))) return;
  GroundRay r = groundRay(b.clipToWorld, vec3(b.eye[0], b.eye[1], b.eye[2]), p, uvec2(b.width, b.height));
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsTerminateOnFirstHitEXT | gl_RayFlagsOpaqueEXT,
                        kSunVisibilityCullMask, r.ground, 0.0, vec3(b.sun[0], b.sun[1], b.sun[2]), 10000.0);
  while (rayQueryProceedEXT(query)) {
  }
  bool blocked = rayQueryGetIntersectionTypeEXT(query, true) != gl_RayQueryCommittedIntersectionNoneEXT;
  textureStore(b.visibility, ivec2(p), vec4(blocked ? 0.0 : 1.0));
}
