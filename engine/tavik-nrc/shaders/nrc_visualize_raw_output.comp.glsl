#version 460
// A picture of a radiance tensor for the debug composer: each pixel shows
// the radiance of its query (ids row-major over width × height), tone
// mapped x / (1 + x) and gamma-encoded; pixels without a query are black.
#include "nrc_query_radiance.glsl"

struct Bindings {
  uint width;
  uint height;
  TensorShape radianceShape;
  RawBuffer radiance;
  RawBuffer radianceGradient;
  RawBuffer vertexIds;
  RwTexture image;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  vec3 radiance;
  nrcQueryRadiance(b.radianceShape, b.radiance, b.vertexIds, pixel.y * b.width + pixel.x, radiance);
  textureStore(b.image, ivec2(pixel), vec4(pow(radiance / (1.0 + radiance), vec3(1.0 / 2.2)), 1.0));
}
