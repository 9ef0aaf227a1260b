#version 460
// One jump-flooding step: of the seeds known at this pixel and at the eight
// pixels `step` away, keep the nearest.
#include "bindless.glsl"
#include "outline_common.glsl"

struct Bindings {
  Texture source;
  RwTexture destination;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 size = uvec2(userData0, userData1);
  const int step = int(min(userData2, 0x7FFFFFFFu));
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(uvec2(pixel), size))) return;
  vec2 best = kNoSeed;
  uint bestDistance = 0xFFFFFFFFu;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const ivec2 neighbour = pixel + ivec2(dx, dy) * step;
      if (any(lessThan(neighbour, ivec2(0))) || any(greaterThanEqual(uvec2(neighbour), size))) continue;
      const vec2 seed = textureLoad(b.source, neighbour, 0).rg;
      if (!hasSeed(seed)) continue;
      const uint d = distanceSquared(pixel, pixelOfSeed(seed, size));
      if (d < bestDistance) {
        bestDistance = d;
        best = seed;
      }
    }
  }
  textureStore(b.destination, pixel, vec4(best, 0.0, 0.0));
}
