#version 460
// A slot listed this frame with more samples than the limit halves its sums
// and its count, keeping its radiance while newer samples weigh more.
#include "bindless.glsl"
#include "radiance_cache.glsl"

struct Bindings {
  RadianceCacheBindings cache;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  uint i = gl_GlobalInvocationID.x;
  if (i >= rcListed(b.cache.tileIndex)) return;
  uint entry = rawLoad(b.cache.tileIndex, (i + 1u) * 4u);
  if (!tavikRwWordInBounds(b.cache.radiance, entry * 16u + 12u)) return;
  if (rawLoad(b.cache.radiance, entry * 16u + 12u) <= kRcMaxSamples) return;
  for (uint word = 0u; word < 4u; ++word) {
    rawStore(b.cache.radiance, entry * 16u + word * 4u, rawLoad(b.cache.radiance, entry * 16u + word * 4u) / 2u);
  }
}
