#version 460
// One value per 256 pixels of the error image's region (the image less its
// border): their sum divided by the region's pixel count, so the sums of all
// groups add up to the mean.
#include "bindless.glsl"

struct Bindings {
  uint regionWidth;
  uint regionHeight;
  uint borderX;
  uint borderY;
  Texture error;
  RwRawBuffer sums;
};
TAVIK_DECLARE_BINDINGS()

shared float partial[256];

layout(local_size_x = 256) in;
void main() {
  Bindings b = loadBindings();
  uint n = b.regionWidth * b.regionHeight;
  uint i = gl_GlobalInvocationID.x;
  float value = 0.0;
  if (i < n) {
    ivec2 p = ivec2(i % b.regionWidth + b.borderX, i / b.regionWidth + b.borderY);
    value = textureLoad(b.error, p, 0).x;
  }
  partial[gl_LocalInvocationIndex] = value;
  barrier();
  for (uint stride = 128u; stride > 0u; stride >>= 1) {
    if (gl_LocalInvocationIndex < stride) partial[gl_LocalInvocationIndex] += partial[gl_LocalInvocationIndex + stride];
    barrier();
  }
  if (gl_LocalInvocationIndex == 0u) {
    rawStore(b.sums, gl_WorkGroupID.x * 4u, floatBitsToUint(n == 0u ? 0.0 : partial[0] / float(n)));
  }
}
