#version 460
// The cache's answers into the diffuse GI's rays: ray i reads the query its
// trace wrote for it (its inference vertex id) and takes that query's
// radiance as what the ray brings back; a ray without a query (id
// 0x7fffffff) keeps what the trace stored. Each ray entry is 16 bytes,
// radiance rgb then the hit distance, which stays.
#include "nn.glsl"

#define NO_INFERENCE_VERTEX 0x7fffffffu

struct Bindings {
  uint queryCount;
  TensorShape radianceShape;
  RawBuffer radiance;
  RawBuffer radianceGradient;
  RawBuffer vertexIds;
  RwRawBuffer rays;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint ray = gl_GlobalInvocationID.x;
  if (ray >= b.queryCount) return;
  const uint vertex = rawLoad(b.vertexIds, ray * 4u);
  if (vertex == NO_INFERENCE_VERTEX) return;
  // A damaged id must not read past the network's rows.
  if (vertex >= b.radianceShape.n * b.radianceShape.h * b.radianceShape.w) return;
  const uint base = vertex * b.radianceShape.c;
  for (uint k = 0u; k < 3u; ++k) {
    rawStore(b.rays, ray * 16u + k * 4u, floatBitsToUint(max(loadHalf(b.radiance, base + k), 0.0)));
  }
}
