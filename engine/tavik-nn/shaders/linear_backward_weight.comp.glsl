#version 460
// dW[o][i] = sum_b dy[o][b]·x[i][b] over tiles of 32 inputs × 32 outputs.
#include "nn.glsl"

struct Bindings {
  RawBuffer constants;  // out_features, batch, in_features
  RawBuffer transposedGradient;
  RawBuffer transposedInput;
  RawBuffer unused;
  RwRawBuffer weightGradient;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 32, local_size_y = 8) in;
void main() {
  Bindings bindings = loadBindings();
  const uint outFeatures = rawLoad(bindings.constants, 0u);
  const uint batch = rawLoad(bindings.constants, 4u);
  const uint inFeatures = rawLoad(bindings.constants, 8u);
  const uint i = gl_WorkGroupID.x * 32u + gl_LocalInvocationID.x;
  if (i >= inFeatures) return;
  for (uint r = 0u; r < 4u; ++r) {
    const uint o = gl_WorkGroupID.y * 32u + gl_LocalInvocationID.y * 4u + r;
    if (o >= outFeatures) return;
    float sum = 0.0;
    for (uint b = 0u; b < batch; ++b) {
      sum += loadHalf(bindings.transposedGradient, o * batch + b) * loadHalf(bindings.transposedInput, i * batch + b);
    }
    storeHalf(bindings.weightGradient, o * inFeatures + i, sum);
  }
}
