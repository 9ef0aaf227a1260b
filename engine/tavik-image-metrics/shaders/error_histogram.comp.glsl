#version 460
// Counts the region's error values into equal buckets of 0..1; values below
// 0 (and NaN) land in the first bucket, values from 1 up in the last.
#include "bindless.glsl"

struct Bindings {
  uint regionWidth;
  uint regionHeight;
  uint borderX;
  uint borderY;
  uint bucketCount;
  Texture error;
  RwRawBuffer histogram;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 256) in;
void main() {
  Bindings b = loadBindings();
  uint i = gl_GlobalInvocationID.x;
  if (i >= b.regionWidth * b.regionHeight) return;
  ivec2 p = ivec2(i % b.regionWidth + b.borderX, i / b.regionWidth + b.borderY);
  float v = textureLoad(b.error, p, 0).x;
  v = isnan(v) ? 0.0 : clamp(v, 0.0, 1.0);
  uint bucket = min(uint(v * float(b.bucketCount)), b.bucketCount - 1u);
  rawAtomicAdd(b.histogram, bucket * 4u, 1u);
}
