// The mesh part a ray hit against the world's top-level structure names: an
// instance's custom index is its node, whose first mesh part (of the detail
// level it shows) the nodes' part offsets hold, one word per node, and the
// instance's geometries are its parts. A node the offsets do not reach, or an
// unbound offset buffer, names no part (`kNoMeshPart`).
#ifndef TRACED_MESH_PART_GLSL
#define TRACED_MESH_PART_GLSL

const uint kNoMeshPart = 0xFFFFFFFFu;

uint tracedMeshPart(RawBuffer nodeMeshPartOffsets, uint node, uint geometry) {
  // The handle is tested in a branch of its own: `valid && length` in one
  // expression can be compiled into an unconditional length query, and
  // lavapipe then reads the descriptor of an empty slot.
  if (!handleIsValid(nodeMeshPartOffsets.handle)) return kNoMeshPart;
  if (node >= uint(tavik_rawBuffers[nonuniformEXT(handleIndex(nodeMeshPartOffsets.handle))].words.length())) {
    return kNoMeshPart;
  }
  return rawLoad(nodeMeshPartOffsets, node * 4u) + geometry;
}

#endif  // TRACED_MESH_PART_GLSL
