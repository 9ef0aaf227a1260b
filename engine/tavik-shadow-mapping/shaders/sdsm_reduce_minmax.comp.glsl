#version 460
// The nearest and farthest visible view distance; texels at depth 0 (nothing
// drawn, infinitely far) do not count.
#include "bindless.glsl"
#include "shadow_common.glsl"

struct Bindings {
  float inverseNear;  // word 11 of the camera record: the reversed projection's w per depth
  uint zero;
  uint width;
  uint height;
  Texture depth;
  RwRawBuffer bounds;
};
TAVIK_DECLARE_BINDINGS()

shared uint groupMin;
shared uint groupMax;

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  if (gl_LocalInvocationIndex == 0u) {
    groupMin = 0xFFFFFFFFu;
    groupMax = 0u;
  }
  barrier();
  uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x < b.width && pixel.y < b.height) {
    float depth = textureLoad(b.depth, ivec2(pixel), 0).r;
    if (depth > 0.0) {
      uint code = orderedBits(1.0 / (depth * b.inverseNear));
      atomicMin(groupMin, code);
      atomicMax(groupMax, code);
    }
  }
  barrier();
  if (gl_LocalInvocationIndex == 0u && groupMin <= groupMax) {
    uint index = handleIndex(b.bounds.handle);
    atomicMin(tavik_rwRawBuffers[nonuniformEXT(index)].words[0], groupMin);
    atomicMax(tavik_rwRawBuffers[nonuniformEXT(index)].words[1], groupMax);
  }
}
