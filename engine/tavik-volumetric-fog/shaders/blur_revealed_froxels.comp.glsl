#version 460
// Each listed froxel takes the mean shadow of itself and its four in-slice
// neighbours that lie in front of their column's nearest surface, so a froxel
// that came into view borrows light from visible ones, never from occluded ones.
#include "froxel.glsl"

layout(local_size_x = FROXEL_BLUR_GROUP) in;

struct Bindings {
  uint width;
  uint height;
  uint gridX;
  uint gridY;
  uint gridZ;
  RawBuffer counter;
  RawBuffer ids;
  Texture shadow;
  Texture lastDepthIds;
  RwRawBuffer results;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  uint entry = gl_GlobalInvocationID.x;
  if (entry >= rawLoad(b.counter, 0u)) return;
  ivec3 froxel = ivec3(rawLoad(b.ids, entry * 12u), rawLoad(b.ids, entry * 12u + 4u), rawLoad(b.ids, entry * 12u + 8u));
  float sum = froxelLoad(b.shadow, froxel).r;
  float weight = 1.0;
  const ivec2 offsets[4] = ivec2[4](ivec2(-1, 0), ivec2(1, 0), ivec2(0, -1), ivec2(0, 1));
  for (int i = 0; i < 4; ++i) {
    ivec2 at = froxel.xy + offsets[i];
    if (any(lessThan(at, ivec2(0))) || any(greaterThanEqual(at, ivec2(uvec2(b.gridX, b.gridY))))) continue;
    if (uint(froxel.z) >= textureLoadUint(b.lastDepthIds, at, 0).r) continue;
    sum += froxelLoad(b.shadow, ivec3(at, froxel.z)).r;
    weight += 1.0;
  }
  rawStore(b.results, entry * 4u, floatBitsToUint(sum / weight));
}
