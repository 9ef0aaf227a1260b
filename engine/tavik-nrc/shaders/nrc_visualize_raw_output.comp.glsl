#version 460
// A picture of a radiance tensor for the debug composer: each pixel shows
// the radiance of its query (inference vertex id, row-major over width ×
// height), tone mapped x / (1 + x) and gamma-encoded; pixels without a
// query are black.
#include "nn.glsl"

#define NO_INFERENCE_VERTEX 0x7fffffffu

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
  const uint vertex = rawLoad(b.vertexIds, (pixel.y * b.width + pixel.x) * 4u);
  vec3 colour = vec3(0.0);
  if (vertex != NO_INFERENCE_VERTEX && vertex < b.radianceShape.n * b.radianceShape.h * b.radianceShape.w) {
    const uint base = vertex * b.radianceShape.c;
    const vec3 radiance = max(vec3(loadHalf(b.radiance, base), loadHalf(b.radiance, base + 1u),
                                   loadHalf(b.radiance, base + 2u)),
                              vec3(0.0));
    colour = pow(radiance / (1.0 + radiance), vec3(1.0 / 2.2));
  }
  textureStore(b.image, ivec2(pixel), vec4(colour, 1.0));
}
