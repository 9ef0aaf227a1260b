// A drawn instance of the GPU-driven path, as its raster passes read it: the
// culling built one indexed draw per draw slot, its instances one range of
// entries of the bucket's per-draw data (the first instance is the range's
// start, the vertex offset the mesh part's first vertex). Push word 0 is the
// bucket, the draw group's slot in the set's array; word 5 the material model
// in force. An entry names the node, whose world transform (64 bytes per node
// slot) and "MeshData pointers" record (24 bytes per node slot: bindless
// handles, 1 the positions, three floats a vertex, 4 the first texture
// coordinates, two floats a vertex) give the vertex, and the global mesh part.
#ifndef TAVIK_VBUFFER_INDIRECT_ENTRY_GLSL
#define TAVIK_VBUFFER_INDIRECT_ENTRY_GLSL

#include "culling_layout.glsl"

#define MESH_DATA_POINTERS_BYTES 24u
#define INDIRECT_MESH_DATA_POSITIONS 1u
#define INDIRECT_MESH_DATA_TEXCOORDS 4u

uint indirectEntryWord(RawBuffer entries, uint instance, uint word) {
  return rawLoad(entries, instance * CULLING_ENTRY_BYTES + word * 4u);
}

uint indirectEntryNode(RawBuffer entries, uint instance) {
  return indirectEntryWord(entries, instance, CULLING_ENTRY_NODE);
}

uint indirectEntryMeshPart(RawBuffer entries, uint instance) {
  return indirectEntryWord(entries, instance, CULLING_ENTRY_MESH_PART);
}

vec3 indirectWorldPosition(RawBuffer meshData, RawBuffer transforms, uint node, uint vertex) {
  const RawBuffer positions =
      RawBuffer(rawLoad(meshData, node * MESH_DATA_POINTERS_BYTES + INDIRECT_MESH_DATA_POSITIONS * 4u));
  const vec4 local = vec4(uintBitsToFloat(rawLoad(positions, vertex * 12u)),
                          uintBitsToFloat(rawLoad(positions, vertex * 12u + 4u)),
                          uintBitsToFloat(rawLoad(positions, vertex * 12u + 8u)), 1.0);
  // Row by row as the direct path's records hold the transform, so both
  // paths give the same bits.
  vec3 world;
  for (uint row = 0u; row < 3u; ++row) {
    const vec4 r = vec4(uintBitsToFloat(rawLoad(transforms, node * 64u + row * 4u)),
                        uintBitsToFloat(rawLoad(transforms, node * 64u + 16u + row * 4u)),
                        uintBitsToFloat(rawLoad(transforms, node * 64u + 32u + row * 4u)),
                        uintBitsToFloat(rawLoad(transforms, node * 64u + 48u + row * 4u)));
    world[row] = dot(r, local);
  }
  return world;
}

// A mesh without texture coordinates reads (0, 0).
vec2 indirectTexCoord(RawBuffer meshData, uint node, uint vertex) {
  const uint handle = rawLoad(meshData, node * MESH_DATA_POINTERS_BYTES + INDIRECT_MESH_DATA_TEXCOORDS * 4u);
  if (!handleIsValid(handle)) return vec2(0.0);
  return uintBitsToFloat(rawLoad2(RawBuffer(handle), vertex * 8u));
}

#endif
