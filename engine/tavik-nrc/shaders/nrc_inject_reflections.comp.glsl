#version 460
// The cache's answers into the reflections' incoming radiance: the pixel's
// query (ids row-major over width × height) gives the radiance its
// reflection ray brings back; pixels without a query keep the target's
// texel. A query exists only where the reflection ray hit, so the hit
// texture is bound but not needed here.
#include "nrc_query_radiance.glsl"

struct Bindings {
  uint width;
  uint height;
  TensorShape radianceShape;
  RawBuffer radiance;
  RawBuffer radianceGradient;
  Texture hits;
  RawBuffer vertexIds;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  vec3 radiance;
  if (!nrcQueryRadiance(b.radianceShape, b.radiance, b.vertexIds, pixel.y * b.width + pixel.x, radiance)) return;
  textureStore(b.target, ivec2(pixel), vec4(radiance, 1.0));
}
