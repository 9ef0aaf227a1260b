#version 460
// "init-path-data": a new path per pixel for sample `userData0`: throughput 1,
// no last pdf, the path in air, and its random stream (frame counter ×
// samples per pixel + sample).
#include "wavefront_common.glsl"

struct Bindings {
  Constants c;
  RwRawBuffer throughput;
  RwRawBuffer lastPdf;
  RwRawBuffer pathIor;
  RwRawBuffer rng;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint pixel = threadIndex();
  if (pixel >= renderPixelCount(b.c)) return;
  rawStore(b.throughput, pixel * 4u, packRgb9e5(vec3(1.0)));
  rawStore(b.lastPdf, pixel * 4u, floatBitsToUint(0.0));
  rawStore(b.pathIor, pixel * 4u, floatBitsToUint(1.0));
  rawStore(b.rng, pixel * 4u, b.c.w[kWordFrameCounter] * b.c.w[kWordSamples] + userData0);
}
