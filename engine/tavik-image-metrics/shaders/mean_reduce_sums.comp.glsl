#version 460
// Adds the previous buffer's values in groups of 256; they are already divided
// by the region's pixel count.
#include "bindless.glsl"

struct Bindings {
  uint n;
  uint m;
  RawBuffer previous;
  RwRawBuffer next;
};
TAVIK_DECLARE_BINDINGS()

shared float partial[256];

layout(local_size_x = 256) in;
void main() {
  Bindings b = loadBindings();
  uint i = gl_GlobalInvocationID.x;
  partial[gl_LocalInvocationIndex] = i < b.m ? uintBitsToFloat(rawLoad(b.previous, i * 4u)) : 0.0;
  barrier();
  for (uint stride = 128u; stride > 0u; stride >>= 1) {
    if (gl_LocalInvocationIndex < stride) partial[gl_LocalInvocationIndex] += partial[gl_LocalInvocationIndex + stride];
    barrier();
  }
  if (gl_LocalInvocationIndex == 0u) rawStore(b.next, gl_WorkGroupID.x * 4u, floatBitsToUint(partial[0]));
}
