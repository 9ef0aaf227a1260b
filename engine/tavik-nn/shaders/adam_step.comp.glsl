#version 460
// One Adam (or AdamW) update per parameter element: the gradient is unscaled,
// clipped, then either gets the weight decay added (Adam) or the decay is
// applied to the parameter directly (AdamW); moments are 32-bit floats with
// bias correction by the step number.
#include "nn.glsl"

struct Bindings {
  RawBuffer constants;
  RawBuffer learningRateScale;
  RawBuffer gradient;
  RwRawBuffer firstMoment;
  RwRawBuffer secondMoment;
  RwRawBuffer parameter;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 256) in;
void main() {
  Bindings bindings = loadBindings();
  const float beta1 = loadFloat(bindings.constants, 0u);
  const float beta2 = loadFloat(bindings.constants, 4u);
  const uint count = rawLoad(bindings.constants, 8u);
  const float learningRate = loadFloat(bindings.constants, 12u) * loadFloat(bindings.learningRateScale, 0u);
  const float epsilon = loadFloat(bindings.constants, 16u);
  const float weightDecay = loadFloat(bindings.constants, 20u);
  const float step = float(rawLoad(bindings.constants, 24u));
  const float gradientScale = loadFloat(bindings.constants, 28u);
  const float clipping = loadFloat(bindings.constants, 32u);
  const bool decoupled = rawLoad(bindings.constants, 36u) != 0u;
  const uint index = gl_GlobalInvocationID.x;
  if (index >= count) return;

  float parameter = loadHalf(bindings.parameter, index);
  float g = loadHalf(bindings.gradient, index) / gradientScale;
  if (clipping != 0.0) g = clamp(g, -clipping, clipping);
  if (!decoupled) g += weightDecay * parameter;
  const float m = beta1 * uintBitsToFloat(rawLoad(bindings.firstMoment, 4u * index)) + (1.0 - beta1) * g;
  const float v = beta2 * uintBitsToFloat(rawLoad(bindings.secondMoment, 4u * index)) + (1.0 - beta2) * g * g;
  rawStore(bindings.firstMoment, 4u * index, floatBitsToUint(m));
  rawStore(bindings.secondMoment, 4u * index, floatBitsToUint(v));
  const float mHat = m / (1.0 - pow(beta1, step));
  const float vHat = v / (1.0 - pow(beta2, step));
  if (decoupled) parameter -= learningRate * weightDecay * parameter;
  parameter -= learningRate * mHat / (sqrt(vHat) + epsilon);
  storeHalf(bindings.parameter, index, parameter);
}
