#version 460
// Every entry free: no entry in use, then the entry indices in order.
#include "clipmap.glsl"

struct Bindings {
  RwRawBuffer allocation;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 256) in;

void main() {
  uint i = gl_GlobalInvocationID.x;
  uint entries = userData0;
  if (i > entries) return;
  rawStore(loadBindings().allocation, i * 4u, i == 0u ? 0u : i - 1u);
}
