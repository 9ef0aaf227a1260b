// The scene's mesh records as the passes decoding a visibility buffer read
// them: a node's "MeshData pointers" record names its index, position (three
// floats a vertex) and normal (one packed word a vertex) buffers; a mesh part
// record (material, first index, index count) places a triangle in the index
// buffer; the node's world transform and its inverse transpose carry the mesh
// into world space.
#ifndef TAVIK_GBUFFER_MESH_GLSL
#define TAVIK_GBUFFER_MESH_GLSL

#include "bindless.glsl"
#include "gbuffer_common.glsl"

#define MESH_PART_BYTES 12u
#define MESH_PART_FIRST_INDEX 4u
#define MESH_DATA_BYTES 24u
#define MESH_DATA_INDICES 0u
#define MESH_DATA_POSITIONS 4u
#define MESH_DATA_NORMALS 8u
#define TRANSFORM_BYTES 64u
#define INVERSE_TRANSPOSE_BYTES 36u

float meshWord(RawBuffer data, uint byteOffset) { return uintBitsToFloat(rawLoad(data, byteOffset)); }

mat4 worldTransform(RawBuffer transforms, uint node) {
  mat4 m;
  for (uint c = 0u; c < 4u; ++c) {
    for (uint r = 0u; r < 4u; ++r) m[c][r] = meshWord(transforms, node * TRANSFORM_BYTES + (c * 4u + r) * 4u);
  }
  return m;
}

mat3 normalTransform(RawBuffer inverseTransposes, uint node) {
  mat3 m;
  for (uint c = 0u; c < 3u; ++c) {
    for (uint r = 0u; r < 3u; ++r) {
      m[c][r] = meshWord(inverseTransposes, node * INVERSE_TRANSPOSE_BYTES + (c * 3u + r) * 4u);
    }
  }
  return m;
}

// Vertex `vertex`'s normal as the mesh buffers store it: one word, x, y and z
// as 10-bit signed normalised integers from bit 0 up, bits 30-31 a sign that
// the normal does not use.
vec3 loadPackedNormal(RawBuffer normals, uint vertex) {
  const int packed = int(rawLoad(normals, vertex * 4u));
  const vec3 v = vec3(bitfieldExtract(packed, 0, 10), bitfieldExtract(packed, 10, 10), bitfieldExtract(packed, 20, 10));
  return max(v / 511.0, vec3(-1.0));
}

// A node whose mesh has not streamed in names no buffers (the invalid handle).
// An invalid handle is swapped for a bound buffer before it indexes the
// descriptor array (lanes that took another branch may still run the loads).
RawBuffer meshBuffer(RawBuffer meshData, uint byteOffset) {
  const uint handle = rawLoad(meshData, byteOffset);
  return RawBuffer(handleIsValid(handle) ? handle : meshData.handle);
}

// One triangle of a node's mesh: its three vertex indices and the buffers they index.
struct MeshTriangle {
  uvec3 corner;
  RawBuffer positions;
  RawBuffer normals;
};

MeshTriangle meshTriangle(RawBuffer meshParts, RawBuffer meshData, uint node, uint meshPart, uint triangle) {
  const uint record = node * MESH_DATA_BYTES;
  const RawBuffer indices = meshBuffer(meshData, record + MESH_DATA_INDICES);
  MeshTriangle t;
  t.positions = meshBuffer(meshData, record + MESH_DATA_POSITIONS);
  t.normals = meshBuffer(meshData, record + MESH_DATA_NORMALS);
  const uint firstIndex = rawLoad(meshParts, meshPart * MESH_PART_BYTES + MESH_PART_FIRST_INDEX);
  const uint index = (firstIndex + 3u * triangle) * 4u;
  t.corner = uvec3(rawLoad(indices, index), rawLoad(indices, index + 4u), rawLoad(indices, index + 8u));
  return t;
}

// The triangle in world space as its first corner and the edges to the other two.
void worldTriangle(MeshTriangle t, mat4 world, out vec3 p0, out vec3 e1, out vec3 e2) {
  p0 = (world * vec4(loadVec3(t.positions, t.corner.x), 1.0)).xyz;
  e1 = (world * vec4(loadVec3(t.positions, t.corner.y), 1.0)).xyz - p0;
  e2 = (world * vec4(loadVec3(t.positions, t.corner.z), 1.0)).xyz - p0;
}

// The vertex normals blended by the barycentrics of corners 1 and 2, in the mesh's space (not normalised).
vec3 interpolatedNormal(MeshTriangle t, vec2 bary) {
  return (1.0 - bary.x - bary.y) * loadPackedNormal(t.normals, t.corner.x) +
         bary.x * loadPackedNormal(t.normals, t.corner.y) + bary.y * loadPackedNormal(t.normals, t.corner.z);
}

#endif  // TAVIK_GBUFFER_MESH_GLSL
