#version 460
// "dof-compute-near-mask": one group per 16 × 16 tile writes the tile's
// largest near circle of confusion.
#include "bindless.glsl"

struct Bindings {
  Texture nearCoc;
  RwTexture mask;
};
TAVIK_DECLARE_BINDINGS()

shared uint tileMaximum;

layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 halfSize = uvec2(userData0, userData1);
  if (gl_LocalInvocationIndex == 0u) tileMaximum = 0u;
  barrier();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  // Circles are never negative, so their bit patterns order as the values do.
  if (all(lessThan(pixel, halfSize))) {
    atomicMax(tileMaximum, floatBitsToUint(max(textureLoad(b.nearCoc, ivec2(pixel), 0).r, 0.0)));
  }
  barrier();
  if (gl_LocalInvocationIndex == 0u) textureStore(b.mask, ivec2(gl_WorkGroupID.xy), vec4(uintBitsToFloat(tileMaximum)));
}
