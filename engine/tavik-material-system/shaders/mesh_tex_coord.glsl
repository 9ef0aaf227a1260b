// The texture coordinates of a hit on the classic world's meshes, where the
// material maps are read: the part records (three words, the first index in
// word 1) and the nodes' "MeshData pointers" (six words, word 0 the indices,
// word 4 the texture coordinates, two floats a vertex). Include after
// bindless.glsl.
#ifndef MESH_TEX_COORD_GLSL
#define MESH_TEX_COORD_GLSL

// The texture coordinates of triangle `primitive` of mesh part `part` on
// `node` at `barycentrics` (the weights of corners 1 and 2); false where a
// record or buffer they need is missing or too short (a mesh without texture
// coordinates among them).
bool meshTexCoord(RawBuffer meshParts, RawBuffer meshData, uint part, uint node, uint primitive, vec2 barycentrics,
                  out vec2 texCoord) {
  texCoord = vec2(0.0);
  if (!rawHandleHasWord(meshParts, (part * 3u + 1u) * 4u) || !rawHandleHasWord(meshData, node * 24u + 16u)) {
    return false;
  }
  const uint firstIndex = rawLoad(meshParts, (part * 3u + 1u) * 4u);
  const RawBuffer indices = RawBuffer(rawLoad(meshData, node * 24u));
  const RawBuffer texCoords = RawBuffer(rawLoad(meshData, node * 24u + 16u));
  const uint first = (firstIndex + 3u * primitive) * 4u;
  if (!rawHandleHasWord(indices, first + 8u)) return false;
  const uvec3 corners = uvec3(rawLoad(indices, first), rawLoad(indices, first + 4u), rawLoad(indices, first + 8u));
  const vec3 weights = vec3(1.0 - barycentrics.x - barycentrics.y, barycentrics);
  for (uint i = 0u; i < 3u; ++i) {
    if (!rawHandleHasWord(texCoords, corners[i] * 8u + 4u)) return false;
    texCoord += weights[i] * uintBitsToFloat(uvec2(rawLoad(texCoords, corners[i] * 8u),
                                                   rawLoad(texCoords, corners[i] * 8u + 4u)));
  }
  return true;
}

#endif  // MESH_TEX_COORD_GLSL
