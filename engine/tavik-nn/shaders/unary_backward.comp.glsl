#version 460
// dx += dy · f'(x) element-wise over 1024 elements per group.
#include "nn.glsl"
#include "unary.glsl"

struct Bindings {
  uint op;
  uint count;
  RawBuffer params;
  TensorShape inputShape;
  RwRawBuffer inputs;
  RwRawBuffer inputGradient;
  TensorShape outputShape;
  RawBuffer outputs;
  RawBuffer outputGradient;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 256) in;
void main() {
  Bindings bindings = loadBindings();
  const uvec4 params = loadUnaryParams(bindings.params);
  for (uint k = 0u; k < 4u; ++k) {
    const uint index = elementWiseGroup() * 1024u + k * 256u + gl_LocalInvocationID.x;
    if (index >= bindings.count) return;
    const float x = loadHalf(bindings.inputs, index);
    storeHalf(bindings.inputGradient, index,
              loadHalf(bindings.inputGradient, index) +
                  loadHalf(bindings.outputGradient, index) * unaryDerivative(bindings.op, params, x));
  }
}
