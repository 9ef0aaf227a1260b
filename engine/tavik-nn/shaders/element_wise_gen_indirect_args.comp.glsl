#version 460
// The group counts of an element-wise dispatch over the samples a GPU counter
// holds (at most the tensors' capacity), folded into rows of 1024 groups
// beyond 65536 as the CPU folds direct dispatches. ONE_ROW keeps every group
// in x, for the kernels whose direct dispatches never fold.
#include "nn.glsl"

struct Bindings {
  uint groupSize;
  uint perSample;
  uint counterOffset;
  uint capacity;
  RawBuffer counter;
  RwRawBuffer args;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1) in;
void main() {
  Bindings bindings = loadBindings();
  const uint samples = min(rawLoad(bindings.counter, bindings.counterOffset), bindings.capacity);
  const uint elements = samples * bindings.perSample;
  const uint groups = elements / bindings.groupSize + (elements % bindings.groupSize != 0u ? 1u : 0u);
#ifdef ONE_ROW
  const bool folded = false;
#else
  const bool folded = groups > 65536u;
#endif
  rawStore(bindings.args, 0u, folded ? 1024u : groups);
  rawStore(bindings.args, 4u, folded ? (groups + 1023u) / 1024u : 1u);
  rawStore(bindings.args, 8u, 1u);
}
