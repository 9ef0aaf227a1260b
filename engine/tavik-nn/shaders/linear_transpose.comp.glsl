#version 460
// Transposes a batch of feature rows [b][f] into feature-major [f][b] for the
// gradient kernels. The input transpose applies the previous layer's
// activation; the output-gradient transpose (NEXT_ACTIVATION_BACKWARD)
// multiplies by the next activation's derivative at this layer's output.
#include "nn.glsl"
#include "unary.glsl"

struct Bindings {
  uint batch;
  uint features;
  uint op;
  RawBuffer params;
#ifdef NEXT_ACTIVATION_BACKWARD
  RawBuffer values;
  RawBuffer gradient;
#else
  RawBuffer unused;
  RawBuffer values;
#endif
  RwRawBuffer transposed;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings bindings = loadBindings();
  const uint b = gl_GlobalInvocationID.x;
  if (b >= bindings.batch) return;
  const uvec4 params = loadUnaryParams(bindings.params);
  for (uint f = 0u; f < bindings.features; ++f) {
    const float x = loadHalf(bindings.values, b * bindings.features + f);
#ifdef NEXT_ACTIVATION_BACKWARD
    const float value = loadHalf(bindings.gradient, b * bindings.features + f) * unaryDerivative(bindings.op, params, x);
#else
    const float value = unaryForward(bindings.op, params, x);
#endif
    storeHalf(bindings.transposed, f * bindings.batch + b, value);
  }
}
