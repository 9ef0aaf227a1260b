#version 460
// The inference network's weights as the bias-corrected moving average of
// the training network's: a = (d · c1 · a + (1 − d) · w) · c2. With c1 0,
// c2 1 and d 0 it copies the weights.
#include "nn.glsl"

struct Bindings {
  RawBuffer training;
  RwRawBuffer average;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1024) in;
void main() {
  Bindings bindings = loadBindings();
  const uint count = userData0;
  const float c1 = uintBitsToFloat(userData1);
  const float c2 = uintBitsToFloat(userData2);
  const float d = uintBitsToFloat(userData3);
  const uint index = gl_WorkGroupID.x * 1024u + gl_LocalInvocationID.x;
  if (index >= count) return;
  const float w = loadHalf(bindings.training, index);
  storeHalf(bindings.average, index, (d * c1 * loadHalf(bindings.average, index) + (1.0 - d) * w) * c2);
}
