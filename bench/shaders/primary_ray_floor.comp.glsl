#version 460
// The least a traced primary ray can cost: per pixel, one ray query from the
// eye through the pixel's centre that finds the closest hit, and its distance
// stored. The ray meets the instances the frame's main view shows: every one
// but the water's, which is drawn apart over them.
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "bindless.glsl"
#include "ray_masks.glsl"

const uint kMainViewCullMask = 0xFFu & ~kWaterInstanceMask;

struct Bindings {
  mat4 clipToWorld;
  float eye[3];
  uint width;
  uint height;
  Tlas tlas;
  RwTexture hitDistance;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  uvec2 p = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(p, uvec2(b.width, b.height)))) return;
  vec2 uv = (vec2(p) + 0.5) / vec2(b.width, b.height);
  vec4 far = b.clipToWorld * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.5, 1.0);
  vec3 eye = vec3(b.eye[0], b.eye[1], b.eye[2]);
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT, kMainViewCullMask, eye, 0.0,
                        normalize(far.xyz / far.w - eye), 100000.0);
  while (rayQueryProceedEXT(query)) {
  }
  bool hit = rayQueryGetIntersectionTypeEXT(query, true) != gl_RayQueryCommittedIntersectionNoneEXT;
  textureStore(b.hitDistance, ivec2(p), vec4(hit ? rayQueryGetIntersectionTEXT(query, true) : -1.0));
}
