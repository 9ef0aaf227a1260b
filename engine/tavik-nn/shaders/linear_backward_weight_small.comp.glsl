#version 460
// dW[o][i] = sum_b dy[o][b]·x[i][b] for a 2×2 block of weights per group, the
// batch split over the group's threads and summed in shared memory.
#include "nn.glsl"

struct Bindings {
  uint inFeatures;
  uint outFeatures;
  uint batch;
  RawBuffer transposedInput;
  RawBuffer transposedGradient;
  RwRawBuffer weightGradient;
};
TAVIK_DECLARE_BINDINGS()

const uint kThreads = 64u;
shared float partial[4][kThreads];

layout(local_size_x = 64) in;
void main() {
  Bindings bindings = loadBindings();
  const uint lane = gl_LocalInvocationID.x;
  for (uint k = 0u; k < 4u; ++k) {
    const uint i = gl_WorkGroupID.x * 2u + (k & 1u);
    const uint o = gl_WorkGroupID.y * 2u + (k >> 1u);
    float sum = 0.0;
    if (i < bindings.inFeatures && o < bindings.outFeatures) {
      for (uint b = lane; b < bindings.batch; b += kThreads) {
        sum += loadHalf(bindings.transposedGradient, o * bindings.batch + b) *
               loadHalf(bindings.transposedInput, i * bindings.batch + b);
      }
    }
    partial[k][lane] = sum;
  }
  barrier();
  for (uint stride = kThreads / 2u; stride > 0u; stride /= 2u) {
    if (lane < stride) {
      for (uint k = 0u; k < 4u; ++k) partial[k][lane] += partial[k][lane + stride];
    }
    barrier();
  }
  if (lane < 4u) {
    const uint i = gl_WorkGroupID.x * 2u + (lane & 1u);
    const uint o = gl_WorkGroupID.y * 2u + (lane >> 1u);
    if (i < bindings.inFeatures && o < bindings.outFeatures) {
      storeHalf(bindings.weightGradient, o * bindings.inFeatures + i, partial[lane][0]);
    }
  }
}
