#version 460
// The cache's answers into the diffuse GI's rays: ray i takes the radiance
// of the query its trace wrote for it as what the ray brings back; a ray
// without a query keeps what the trace stored. Each ray entry is 16 bytes,
// radiance rgb then the hit distance, which stays.
#include "nrc_query_radiance.glsl"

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
  vec3 radiance;
  if (!nrcQueryRadiance(b.radianceShape, b.radiance, b.vertexIds, ray, radiance)) return;
  for (uint k = 0u; k < 3u; ++k) rawStore(b.rays, ray * 16u + k * 4u, floatBitsToUint(radiance[k]));
}
