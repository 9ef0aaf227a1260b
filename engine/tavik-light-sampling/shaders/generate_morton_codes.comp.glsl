#version 460
// One thread per light: its 64-bit sort key, the Morton code of its box
// centre in the scene extent above its light index (so no two keys are
// equal), stored low word first.
#include "bindless.glsl"
#include "light_bvh.glsl"

struct Bindings {
  uint numLights;
  RawBuffer bounds;
  RawBuffer extent;
  RwRawBuffer mortonCodes;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

vec3 boundsCorner(RawBuffer bounds, uint light, uint first) {
  const uint base = (light * LIGHT_BVH_BOUNDS_WORDS + first) * 4u;
  return uintBitsToFloat(uvec3(rawLoad(bounds, base), rawLoad(bounds, base + 4u), rawLoad(bounds, base + 8u)));
}

void main() {
  Bindings b = loadBindings();
  const uint i = gl_GlobalInvocationID.x;
  if (i >= b.numLights) return;
  vec3 lo, hi;
  for (uint k = 0u; k < 3u; ++k) {
    lo[k] = lightBvhOrderedValue(rawLoad(b.extent, k * 4u));
    hi[k] = lightBvhOrderedValue(rawLoad(b.extent, (3u + k) * 4u));
  }
  const vec3 centre = (boundsCorner(b.bounds, i, 0u) + boundsCorner(b.bounds, i, 3u)) * 0.5;
  rawStore(b.mortonCodes, i * 8u, i);
  rawStore(b.mortonCodes, i * 8u + 4u, lightBvhMorton(centre, lo, hi));
}
