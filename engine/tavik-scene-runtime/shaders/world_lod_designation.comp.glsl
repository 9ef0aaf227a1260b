#version 460
// Level-of-detail selection, one thread per entry of the nodes-with-mesh list.
// This selection always takes LOD 0: it writes, per node slot, the selected LOD
// (0), the global index of the first mesh part of that LOD and its part count,
// read from the mesh's level-of-detail table (words: LOD count, mesh value,
// first global part, then per LOD activation value, first part, part count).
// The constant record (camera position, solid angle, the three designator
// settings) is bound for the selection rules that weigh LODs by screen size.
#include "bindless.glsl"

struct Bindings {
  RawBuffer constants;  // 28 bytes
  RawBuffer nodesWithMesh;
  RawBuffer lodInfoOffsets;  // u32 per node slot: word offset of the mesh's table
  RawBuffer lodInfos;
  RwRawBuffer selectedLod;
  RwRawBuffer meshPartOffsets;
  RwRawBuffer meshPartCounts;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings bindings = loadBindings();
  uint entry = gl_GlobalInvocationID.x;
  if (entry >= userData0) return;
  uint node = rawLoad(bindings.nodesWithMesh, entry * 4u);
  uint table = rawLoad(bindings.lodInfoOffsets, node * 4u);
  uint lodCount = rawLoad(bindings.lodInfos, table * 4u);
  uint firstGlobalPart = rawLoad(bindings.lodInfos, (table + 2u) * 4u);
  uint first = 0u;
  uint count = 0u;
  if (lodCount > 0u) {
    first = rawLoad(bindings.lodInfos, (table + 4u) * 4u);
    count = rawLoad(bindings.lodInfos, (table + 5u) * 4u);
  }
  rawStore(bindings.selectedLod, node * 4u, 0u);
  rawStore(bindings.meshPartOffsets, node * 4u, firstGlobalPart + first);
  rawStore(bindings.meshPartCounts, node * 4u, count);
}
