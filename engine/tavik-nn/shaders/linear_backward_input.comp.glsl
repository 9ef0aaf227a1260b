#version 460
// dx[b][i] += sum_o dy[o][b]·w[o][i] over tiles of 32 inputs × 32 batch elements.
#include "nn.glsl"

struct Bindings {
  RawBuffer constants;  // batch, out_features, in_features
  RawBuffer transposedGradient;
  RawBuffer weights;
  RawBuffer unused;
  RwRawBuffer inputGradient;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 32, local_size_y = 8) in;
void main() {
  Bindings bindings = loadBindings();
  const uint batch = rawLoad(bindings.constants, 0u);
  const uint outFeatures = rawLoad(bindings.constants, 4u);
  const uint inFeatures = rawLoad(bindings.constants, 8u);
  const uint i = gl_WorkGroupID.x * 32u + gl_LocalInvocationID.x;
  if (i >= inFeatures) return;
  for (uint r = 0u; r < 4u; ++r) {
    const uint b = gl_WorkGroupID.y * 32u + gl_LocalInvocationID.y * 4u + r;
    if (b >= batch) return;
    float sum = 0.0;
    for (uint o = 0u; o < outFeatures; ++o) {
      sum += loadHalf(bindings.transposedGradient, o * batch + b) * loadHalf(bindings.weights, o * inFeatures + i);
    }
    storeHalf(bindings.inputGradient, b * inFeatures + i, loadHalf(bindings.inputGradient, b * inFeatures + i) + sum);
  }
}
