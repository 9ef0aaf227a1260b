#version 460
// Each visible texel joins the cascade its view distance falls into; per
// cascade the light-space x and y bounds of its texels, one thread per 4 × 4
// block.
#include "bindless.glsl"
#include "shadow_common.glsl"

struct Bindings {
  CameraRecord camera;
  float inverseNear;
  float splitBlend;
  uint width;
  uint height;
  float nearPlane;
  float maxDistance;
  uint cascadeCount;
  uint zero;
  RawBuffer sun;
  uint skyRest[5];
  Texture depth;
  RwRawBuffer bounds;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  uint index = handleIndex(b.bounds.handle);
  float nearest = fromOrderedBits(rawLoad(b.bounds, 0u));
  float farthest = fromOrderedBits(rawLoad(b.bounds, 4u));
  if (!(nearest <= farthest)) return;  // nothing visible
  float splits[CASCADE_COUNT + 1u];
  for (uint i = 0u; i <= CASCADE_COUNT; ++i) {
    splits[i] = cascadeSplit(i, nearest, farthest, b.nearPlane, b.maxDistance, b.splitBlend);
  }
  mat3 basis = sunBasis(loadVec3(b.sun, 1u));
  vec2 lo[CASCADE_COUNT];
  vec2 hi[CASCADE_COUNT];
  for (uint c = 0u; c < CASCADE_COUNT; ++c) {
    lo[c] = vec2(3.4e38);
    hi[c] = vec2(-3.4e38);
  }
  uvec2 size = uvec2(b.width, b.height);
  for (uint i = 0u; i < 16u; ++i) {
    uvec2 pixel = gl_GlobalInvocationID.xy * 4u + uvec2(i & 3u, i >> 2);
    if (pixel.x >= size.x || pixel.y >= size.y) continue;
    float depth = textureLoad(b.depth, ivec2(pixel), 0).r;
    if (depth <= 0.0) continue;
    float distance = 1.0 / (depth * b.inverseNear);
    uint c = 0u;
    while (c < CASCADE_COUNT && distance > splits[c + 1u]) ++c;
    if (c == CASCADE_COUNT) continue;
    vec3 light = basis * worldPosition(b.camera.clipToWorld, pixel, size, depth);
    lo[c] = min(lo[c], light.xy);
    hi[c] = max(hi[c], light.xy);
  }
  for (uint c = 0u; c < CASCADE_COUNT; ++c) {
    if (lo[c].x > hi[c].x) continue;
    uint word = 2u + c * 4u;
    atomicMin(tavik_rwRawBuffers[nonuniformEXT(index)].words[word], orderedBits(lo[c].x));
    atomicMax(tavik_rwRawBuffers[nonuniformEXT(index)].words[word + 1u], orderedBits(hi[c].x));
    atomicMin(tavik_rwRawBuffers[nonuniformEXT(index)].words[word + 2u], orderedBits(lo[c].y));
    atomicMax(tavik_rwRawBuffers[nonuniformEXT(index)].words[word + 3u], orderedBits(hi[c].y));
  }
}
