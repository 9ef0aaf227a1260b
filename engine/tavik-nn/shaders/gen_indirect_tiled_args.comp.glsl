#version 460
// The groups of the linear layer's forward over the samples a GPU counter
// holds (at most the tensors' capacity): 32 outputs by 32 samples per group,
// the sample tiles folded into y and z as the CPU folds direct dispatches.
#include "nn.glsl"

struct Bindings {
  uint outFeatures;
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
  const uint tiles = samples / 32u + (samples % 32u != 0u ? 1u : 0u);
  const bool folded = tiles > 1024u;
  rawStore(bindings.args, 0u, (bindings.outFeatures + 31u) / 32u);
  rawStore(bindings.args, 4u, folded ? 1024u : tiles);
  rawStore(bindings.args, 8u, folded ? (tiles + 1023u) / 1024u : 1u);
}
