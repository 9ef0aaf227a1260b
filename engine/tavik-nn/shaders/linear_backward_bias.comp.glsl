#version 460
// db[o] = sum_b dy[b][o] for two outputs per group, summed in shared memory.
#include "nn.glsl"

struct Bindings {
  RawBuffer constants;  // batch, out_features
  RawBuffer inputs;
  RawBuffer outputGradient;
  RwRawBuffer biasGradient;
};
TAVIK_DECLARE_BINDINGS()

const uint kThreads = 64u;
shared float partial[2][kThreads];

layout(local_size_x = 64) in;
void main() {
  Bindings bindings = loadBindings();
  const uint batch = rawLoad(bindings.constants, 0u);
  const uint outFeatures = rawLoad(bindings.constants, 4u);
  const uint lane = gl_LocalInvocationID.x;
  for (uint k = 0u; k < 2u; ++k) {
    const uint o = gl_WorkGroupID.x * 2u + k;
    float sum = 0.0;
    if (o < outFeatures) {
      for (uint b = lane; b < batch; b += kThreads) sum += loadHalf(bindings.outputGradient, b * outFeatures + o);
    }
    partial[k][lane] = sum;
  }
  barrier();
  for (uint stride = kThreads / 2u; stride > 0u; stride /= 2u) {
    if (lane < stride) {
      partial[0][lane] += partial[0][lane + stride];
      partial[1][lane] += partial[1][lane + stride];
    }
    barrier();
  }
  if (lane < 2u) {
    const uint o = gl_WorkGroupID.x * 2u + lane;
    if (o < outFeatures) storeHalf(bindings.biasGradient, o, partial[lane][0]);
  }
}
