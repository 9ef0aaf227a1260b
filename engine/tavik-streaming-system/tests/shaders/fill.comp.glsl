#version 460
// result[i] = 7 + i * userData0.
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
  rawStore(bindings.result, i * 4u, 7u + i * userData0);
}
