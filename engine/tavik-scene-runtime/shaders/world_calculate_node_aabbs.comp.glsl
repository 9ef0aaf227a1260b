#version 460
// One thread per entry of the nodes-with-mesh list: copies the local bounding
// box of the node's mesh into the node's slot of the node box buffer. A
// node's mesh is found through word 5 of its "MeshData pointers" record, the
// mesh's index in the mesh box buffer. Boxes are six floats: minimum x, y, z,
// then maximum x, y, z. A node whose record names no mesh gets the empty box.
#include "bindless.glsl"

struct Bindings {
  RawBuffer nodesWithMesh;  // u32 node slot per entry
  RawBuffer meshData;       // 24 bytes per node slot
  RawBuffer meshAabbs;      // 24 bytes per mesh
  RwRawBuffer nodeAabbs;    // 24 bytes per node slot
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings bindings = loadBindings();
  uint entry = gl_GlobalInvocationID.x;
  uint count = userData0;
  if (entry >= count) return;
  uint node = rawLoad(bindings.nodesWithMesh, entry * 4u);
  uint mesh = rawLoad(bindings.meshData, node * 24u + 20u);
  for (uint word = 0u; word < 6u; ++word) {
    uint value;
    if (mesh == TAVIK_INVALID_HANDLE) {
      value = word < 3u ? 0x7F800000u : 0xFF800000u;  // +inf minimum, -inf maximum
    } else {
      value = rawLoad(bindings.meshAabbs, mesh * 24u + word * 4u);
    }
    rawStore(bindings.nodeAabbs, node * 24u + word * 4u, value);
  }
}
