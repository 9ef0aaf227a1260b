#version 460
// result[i] = FILL_BASE + i * userData0 + the permutation's feature bits, so a
// test can tell which permutation ran.
#include "bindless.glsl"

struct Bindings {
  uint count;
  RwRawBuffer result;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings bindings = loadBindings();
  uint i = gl_GlobalInvocationID.x;
  if (i >= bindings.count) return;
  rawStore(bindings.result, i * 4u, FILL_BASE + i * userData0 + TAVIK_PERMUTATION);
}
