#version 460
// One camera ray per pixel traced inline against the mesh's acceleration
// structure: the mask word is 1 where the ray hits a triangle, else 0.
#define TAVIK_BINDLESS_RAY_QUERY
#include "bindless.glsl"
#include "gbuffer_common.glsl"

struct Bindings {
  CameraConstants camera;
  uint width;
  uint height;
  Tlas tlas;
  RwRawBuffer mask;  // one word per pixel, rows top to bottom
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  vec3 origin;
  vec3 direction;
  cameraRay(b.camera, pixel, uvec2(b.width, b.height), origin, direction);
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT, 0xFF, origin, 0.0, direction, 1.0e4);
  while (rayQueryProceedEXT(query)) {
  }
  const bool hit = rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT;
  rawStore(b.mask, (pixel.y * b.width + pixel.x) * 4u, hit ? 1u : 0u);
}
