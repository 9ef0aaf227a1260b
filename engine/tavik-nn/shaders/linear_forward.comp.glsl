#version 460
// y[b][o] = sum_i x[b][i]·w[o][i] (+ bias[o]) over tiles of 32 outputs × 32
// batch elements; batch tiles fold into y and z (1024 per row).
#include "nn.glsl"

struct Bindings {
  RawBuffer constants;  // batch, in_features, out_features
  RawBuffer inputs;
  RawBuffer weights;
  RawBuffer bias;  // invalid without bias
  RwRawBuffer outputs;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 32, local_size_y = 8) in;
void main() {
  Bindings bindings = loadBindings();
  const uvec3 sizes = uvec3(rawLoad(bindings.constants, 0u), rawLoad(bindings.constants, 4u),
                            rawLoad(bindings.constants, 8u));
  const uint batch = sizes.x, inFeatures = sizes.y, outFeatures = sizes.z;
  const uint o = gl_WorkGroupID.x * 32u + gl_LocalInvocationID.x;
  const uint batchTile = gl_WorkGroupID.z * 1024u + gl_WorkGroupID.y;
  if (o >= outFeatures) return;
  // A branch of its own: as a selection the load ran for an absent bias too.
  float bias = 0.0;
  if (handleIsValid(bindings.bias.handle)) {
    bias = loadHalf(bindings.bias, o);
  }
  for (uint r = 0u; r < 4u; ++r) {
    const uint b = batchTile * 32u + gl_LocalInvocationID.y * 4u + r;
    if (b >= batch) return;
    float sum = bias;
    for (uint i = 0u; i < inFeatures; ++i) {
      sum += loadHalf(bindings.inputs, b * inFeatures + i) * loadHalf(bindings.weights, o * inFeatures + i);
    }
    storeHalf(bindings.outputs, b * outFeatures + o, sum);
  }
}
