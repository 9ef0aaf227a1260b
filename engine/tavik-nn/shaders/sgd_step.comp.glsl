#version 460
// One SGD update per parameter element with momentum, dampening and weight
// decay: the first step starts the velocity at the gradient itself.
#include "nn.glsl"

struct Bindings {
  RawBuffer constants;
  RawBuffer learningRateScale;
  RawBuffer gradient;
  RwRawBuffer velocity;
  RwRawBuffer parameter;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 256) in;
void main() {
  Bindings bindings = loadBindings();
  const uint count = rawLoad(bindings.constants, 0u);
  const float learningRate = loadFloat(bindings.constants, 4u) * loadFloat(bindings.learningRateScale, 0u);
  const float momentum = loadFloat(bindings.constants, 8u);
  const float dampening = loadFloat(bindings.constants, 12u);
  const float weightDecay = loadFloat(bindings.constants, 16u);
  const uint step = rawLoad(bindings.constants, 20u);
  const float gradientScale = loadFloat(bindings.constants, 24u);
  const uint index = gl_GlobalInvocationID.x;
  if (index >= count) return;

  float parameter = loadHalf(bindings.parameter, index);
  float g = loadHalf(bindings.gradient, index) / gradientScale + weightDecay * parameter;
  if (momentum != 0.0) {
    const float previous = uintBitsToFloat(rawLoad(bindings.velocity, 4u * index));
    const float velocity = step <= 1u ? g : momentum * previous + (1.0 - dampening) * g;
    rawStore(bindings.velocity, 4u * index, floatBitsToUint(velocity));
    g = velocity;
  }
  storeHalf(bindings.parameter, index, parameter - learningRate * g);
}
