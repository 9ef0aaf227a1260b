#version 460
// One group per 16 × 16 tile: the tile's pixels that carry a ray, packed as
// x | y << 16 into the tile's 256 words of "Refl Bin Results" in no fixed
// order, and their count into its word of "Refl Bin Sizes".
#include "reflections.glsl"

layout(local_size_x = 16, local_size_y = 16) in;

struct Bindings {
  Extent2 traceExtent;
  uint binsX;
  uint zero;
  Texture directions;
  RwRawBuffer binResults;
  RwRawBuffer binSizes;
};
TAVIK_DECLARE_BINDINGS()

shared uint tileCount;

void main() {
  Bindings b = loadBindings();
  if (gl_LocalInvocationIndex == 0u) tileCount = 0u;
  barrier();
  uvec2 p = gl_GlobalInvocationID.xy;
  uint tile = gl_WorkGroupID.y * b.binsX + gl_WorkGroupID.x;
  if (all(lessThan(p, extentOf(b.traceExtent))) && textureLoadUint(b.directions, ivec2(p), 0).x != kNoRay) {
    uint slot = atomicAdd(tileCount, 1u);
    rawStore(b.binResults, (tile * 256u + slot) * 4u, p.x | (p.y << 16));
  }
  barrier();
  if (gl_LocalInvocationIndex == 0u) rawStore(b.binSizes, tile * 4u, tileCount);
}
