// How the standalone cache's injection and picture kernels find a query's
// answer: the inference vertex id stored for a ray or pixel names a row of
// the radiance tensor; 0x7fffffff names none, and an id past the tensor's
// rows (a damaged buffer) counts as none. Negative channels are no light.
#ifndef TAVIK_NRC_QUERY_RADIANCE_GLSL
#define TAVIK_NRC_QUERY_RADIANCE_GLSL

#include "nn.glsl"

#define NO_INFERENCE_VERTEX 0x7fffffffu

bool nrcQueryRadiance(TensorShape shape, RawBuffer radiance, RawBuffer vertexIds, uint index, out vec3 rgb) {
  rgb = vec3(0.0);
  const uint vertex = rawLoad(vertexIds, index * 4u);
  if (vertex == NO_INFERENCE_VERTEX || vertex >= shape.n * shape.h * shape.w) return false;
  const uint base = vertex * shape.c;
  rgb = max(vec3(loadHalf(radiance, base), loadHalf(radiance, base + 1u), loadHalf(radiance, base + 2u)), vec3(0.0));
  return true;
}

#endif  // TAVIK_NRC_QUERY_RADIANCE_GLSL
