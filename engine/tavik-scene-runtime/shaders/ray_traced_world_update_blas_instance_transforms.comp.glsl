#version 460
// The 3x4 row-major transform of each TLAS instance record from its node's
// world transform (a column-major 4x4 matrix per node slot); the node is the
// record's instance id. userData0: instance count.
#include "bindless.glsl"

struct Bindings {
  RawBuffer nodeTransforms;
  RwRawBuffer blasInstances;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings bindings = loadBindings();
  uint instance = gl_GlobalInvocationID.x;
  if (instance >= userData0) return;
  uint node = rawLoad(bindings.blasInstances, instance * 64u + 48u) & 0xFFFFFFu;
  for (uint row = 0u; row < 3u; ++row) {
    for (uint column = 0u; column < 4u; ++column) {
      uint value = rawLoad(bindings.nodeTransforms, node * 64u + (column * 4u + row) * 4u);
      rawStore(bindings.blasInstances, instance * 64u + (row * 4u + column) * 4u, value);
    }
  }
}
