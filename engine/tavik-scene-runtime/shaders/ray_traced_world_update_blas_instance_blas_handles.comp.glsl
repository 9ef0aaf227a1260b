#version 460
// The BLAS address of each TLAS instance record: the 64-bit handle of the LOD
// the node's level-of-detail designation chose, counted from the first handle
// of the node's structure (word 2 of its 12-byte record) in "Blas Handles".
// userData0: instance count.
#include "bindless.glsl"

struct Bindings {
  RawBuffer blasHandles;
  RawBuffer nodeBlasInstanceData;
  RawBuffer nodeSelectedLod;
  RwRawBuffer blasInstances;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings bindings = loadBindings();
  uint instance = gl_GlobalInvocationID.x;
  if (instance >= userData0) return;
  uint node = rawLoad(bindings.nodeBlasInstanceData, instance * 12u) & 0xFFFFFFu;
  uint firstHandle = rawLoad(bindings.nodeBlasInstanceData, instance * 12u + 8u);
  uint handle = firstHandle + rawLoad(bindings.nodeSelectedLod, node * 4u);
  rawStore(bindings.blasInstances, instance * 64u + 56u, rawLoad(bindings.blasHandles, handle * 8u));
  rawStore(bindings.blasInstances, instance * 64u + 60u, rawLoad(bindings.blasHandles, handle * 8u + 4u));
}
