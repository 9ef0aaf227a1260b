#version 460
// "average-luminance": one group of 256 threads forms the weighted mean bin
// position of the histogram and writes its linear luminance, or 0 when
// nothing was metered (the read-back skips it).
#include "bindless.glsl"
#include "exposure_histogram.glsl"

struct Bindings {
  float minLog;
  float range;
  uint pixelCount;
  RawBuffer histogram;
  RwRawBuffer average;
};
TAVIK_DECLARE_BINDINGS()

shared float weightedPositions[EXPOSURE_BINS];
shared float weights[EXPOSURE_BINS];

layout(local_size_x = 256) in;
void main() {
  Bindings b = loadBindings();
  const uint bin = gl_LocalInvocationIndex;
  const float count = float(rawLoad(b.histogram, bin * 4u));
  weightedPositions[bin] = count * float(bin);
  weights[bin] = count;
  barrier();
  for (uint stride = EXPOSURE_BINS / 2u; stride > 0u; stride >>= 1u) {
    if (bin < stride) {
      weightedPositions[bin] += weightedPositions[bin + stride];
      weights[bin] += weights[bin + stride];
    }
    barrier();
  }
  if (bin == 0u) {
    float luminance = 0.0;
    if (weights[0] > 0.0) {
      const float position = weightedPositions[0] / weights[0] / float(EXPOSURE_BINS - 1u);
      luminance = exp2(b.minLog + position * b.range);
    }
    rawStore(b.average, 0u, floatBitsToUint(luminance));
  }
}
