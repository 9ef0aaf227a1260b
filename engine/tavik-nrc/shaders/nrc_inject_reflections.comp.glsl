#version 460
// The cache's answers into the reflections' incoming radiance: the pixel's
// query (its inference vertex id, row-major over width × height) gives the
// radiance its reflection ray brings back. Pixels without a query keep the
// target's texel. The hit texture is bound for the kernels that tell hits
// apart; a query exists only where the reflection ray hit.
#include "nn.glsl"

#define NO_INFERENCE_VERTEX 0x7fffffffu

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
  const uint vertex = rawLoad(b.vertexIds, (pixel.y * b.width + pixel.x) * 4u);
  if (vertex == NO_INFERENCE_VERTEX) return;
  if (vertex >= b.radianceShape.n * b.radianceShape.h * b.radianceShape.w) return;
  const uint base = vertex * b.radianceShape.c;
  const vec3 radiance = max(vec3(loadHalf(b.radiance, base), loadHalf(b.radiance, base + 1u),
                                 loadHalf(b.radiance, base + 2u)),
                            vec3(0.0));
  textureStore(b.target, ivec2(pixel), vec4(radiance, 1.0));
}
