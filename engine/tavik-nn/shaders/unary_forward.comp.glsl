#version 460
// y = f(x) element-wise over 1024 elements per group.
#include "nn.glsl"
#include "unary.glsl"

struct Bindings {
  uint op;
  uint count;
  RawBuffer params;
  TensorShape inputShape;
  RawBuffer inputs;
  RawBuffer inputGradient;
  TensorShape outputShape;
  RwRawBuffer outputs;
  RwRawBuffer outputGradient;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 256) in;
void main() {
  Bindings bindings = loadBindings();
  const uvec4 params = loadUnaryParams(bindings.params);
  for (uint k = 0u; k < 4u; ++k) {
    const uint index = elementWiseGroup() * 1024u + k * 256u + gl_LocalInvocationID.x;
    if (index >= bindings.count) return;
    storeHalf(bindings.outputs, index, unaryForward(bindings.op, params, loadHalf(bindings.inputs, index)));
  }
}
