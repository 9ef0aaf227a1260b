// A draw instance of the raster world's lists, as every raster pass of the
// visibility buffer reads it: the 188-byte per-draw-instance record (words
// 0-11 the world transform's three rows, 33 the node slot, 34-39 the node's
// "MeshData pointers" record: bindless handles, 0 the indices, 1 the
// positions, three floats a vertex, 4 the first texture coordinates, two
// floats a vertex). Push words: 0 the global mesh-part index (also the
// part's material slot), 1 the draw's first draw instance, 2 its first
// vertex, 5 the material model in force.
#ifndef TAVIK_VBUFFER_DRAW_INSTANCE_GLSL
#define TAVIK_VBUFFER_DRAW_INSTANCE_GLSL

#define PER_DRAW_INSTANCE_BYTES 188u
#define PER_DRAW_INSTANCE_NODE 33u
#define PER_DRAW_INSTANCE_MESH_DATA 34u
#define MESH_DATA_POSITIONS 1u
#define MESH_DATA_TEXCOORDS 4u

uint drawInstanceWord(RawBuffer records, uint instance, uint word) {
  return rawLoad(records, instance * PER_DRAW_INSTANCE_BYTES + word * 4u);
}

vec3 drawInstanceWorldPosition(RawBuffer records, uint instance, uint vertex) {
  const RawBuffer positions =
      RawBuffer(drawInstanceWord(records, instance, PER_DRAW_INSTANCE_MESH_DATA + MESH_DATA_POSITIONS));
  const vec4 local = vec4(uintBitsToFloat(rawLoad(positions, vertex * 12u)),
                          uintBitsToFloat(rawLoad(positions, vertex * 12u + 4u)),
                          uintBitsToFloat(rawLoad(positions, vertex * 12u + 8u)), 1.0);
  vec3 world;
  for (uint row = 0u; row < 3u; ++row) {
    const vec4 r = vec4(uintBitsToFloat(drawInstanceWord(records, instance, row * 4u)),
                        uintBitsToFloat(drawInstanceWord(records, instance, row * 4u + 1u)),
                        uintBitsToFloat(drawInstanceWord(records, instance, row * 4u + 2u)),
                        uintBitsToFloat(drawInstanceWord(records, instance, row * 4u + 3u)));
    world[row] = dot(r, local);
  }
  return world;
}

// A mesh without texture coordinates reads (0, 0).
vec2 drawInstanceTexCoord(RawBuffer records, uint instance, uint vertex) {
  const uint handle = drawInstanceWord(records, instance, PER_DRAW_INSTANCE_MESH_DATA + MESH_DATA_TEXCOORDS);
  if (!handleIsValid(handle)) return vec2(0.0);
  const RawBuffer texCoords = RawBuffer(handle);
  return uintBitsToFloat(rawLoad2(texCoords, vertex * 8u));
}

uint drawInstanceNode(RawBuffer records, uint instance) {
  return drawInstanceWord(records, instance, PER_DRAW_INSTANCE_NODE);
}

#endif
