#version 460
// The least a reflection ray can cost: per traced pixel, the ground point
// (y = 0) under the view ray through the pixel's centre, one ray query along
// the mirror direction that finds the closest hit, and its distance stored.
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "bindless.glsl"
#include "ground_ray.glsl"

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
  GroundRay r = groundRay(b.clipToWorld, vec3(b.eye[0], b.eye[1], b.eye[2]), p, uvec2(b.width, b.height));
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT, 0xFF, r.ground, 0.0,
                        reflect(r.view, vec3(0.0, 1.0, 0.0)), 10000.0);
  while (rayQueryProceedEXT(query)) {
  }
  bool hit = rayQueryGetIntersectionTypeEXT(query, true) != gl_RayQueryCommittedIntersectionNoneEXT;
  textureStore(b.hitDistance, ivec2(p), vec4(hit ? rayQueryGetIntersectionTEXT(query, true) : -1.0));
}
