#version 460
// Each path recorded in the previous frame adds the radiance at each of its
// vertices (up to the bounce count plus the first) to the slot of the
// vertex's cell, as one sample.
#include "bindless.glsl"
#include "radiance_cache.glsl"

struct Bindings {
  RadianceCacheBindings cache;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  uint path = gl_GlobalInvocationID.x;
  if (path >= b.cache.pathCapacity) return;
  // Threads past last frame's count find older records.
  if (rawLoad(b.cache.pathLengths, 8u + path * kRcPathLengthBytes) != rcFrame(b.cache) - 1u) return;
  uint vertices = min(min(rawLoad(b.cache.pathLengths, 4u + path * kRcPathLengthBytes), kRcMaxVertices),
                      b.cache.bounceCount + 1u);
  for (uint v = 0u; v < vertices; ++v) {
    uint at = path * kRcPathBytes + v * kRcVertexBytes;
    vec3 position = vec3(uintBitsToFloat(rawLoad(b.cache.pathData, at)), uintBitsToFloat(rawLoad(b.cache.pathData, at + 4u)),
                         uintBitsToFloat(rawLoad(b.cache.pathData, at + 8u)));
    vec3 radiance = vec3(uintBitsToFloat(rawLoad(b.cache.pathData, at + 12u)),
                         uintBitsToFloat(rawLoad(b.cache.pathData, at + 16u)),
                         uintBitsToFloat(rawLoad(b.cache.pathData, at + 20u)));
    if (any(isnan(position)) || any(isinf(position))) continue;
    uint entry = rcUseEntry(b.cache, position);
    if (entry == kRcNoEntry) continue;
    uvec3 fixedPoint = uvec3(clamp(radiance, vec3(0.0), vec3(65536.0)) * kRcRadianceScale + 0.5);
    for (uint c = 0u; c < 3u; ++c) rawAtomicAdd(b.cache.radiance, entry * 16u + c * 4u, fixedPoint[c]);
    rawAtomicAdd(b.cache.radiance, entry * 16u + 12u, 1u);
  }
}
