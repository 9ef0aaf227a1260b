#version 460
// Instance id, mask, shader-table offset and flags of each TLAS instance
// record (64 bytes: 3x4 row-major transform, id | mask << 24,
// offset | flags << 24, 64-bit BLAS address) from words 0 and 1 of the
// instance's 12-byte record. userData0: instance count.
#include "bindless.glsl"

struct Bindings {
  RawBuffer nodeBlasInstanceData;
  RwRawBuffer blasInstances;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings bindings = loadBindings();
  uint instance = gl_GlobalInvocationID.x;
  if (instance >= userData0) return;
  rawStore(bindings.blasInstances, instance * 64u + 48u, rawLoad(bindings.nodeBlasInstanceData, instance * 12u));
  rawStore(bindings.blasInstances, instance * 64u + 52u, rawLoad(bindings.nodeBlasInstanceData, instance * 12u + 4u));
}
