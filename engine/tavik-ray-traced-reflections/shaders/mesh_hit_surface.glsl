// The surface a traced ray hits, read through the world's mesh records: the
// triangle's interpolated vertex normal in world space, its texture
// coordinates and its tangent frame. Shared by the kernels that shade ray hits.
#ifndef MESH_HIT_SURFACE_GLSL
#define MESH_HIT_SURFACE_GLSL

#include "bindless.glsl"

// The classic path's eight mesh slots. The trace reads the part records
// (three words each: material, first index, index count) and the nodes'
// "MeshData pointers" (six words each, bindless handles: word 0 the indices,
// 1 the positions, three floats a vertex, 2 the normals, one packed word a
// vertex (meshNormal), 4 the first texture coordinates, two floats a vertex).
// The cluster path leaves them empty.
struct MeshSlots {
  RawBuffer meshParts;
  RawBuffer nodeMeshPartOffsets;
  RawBuffer nodeSelectedLod;
  RawBuffer meshData;
  uint unused[4];
};

const uint kMeshPartBytes = 12u;
const uint kMeshPartFirstIndex = 4u;
const uint kMeshDataBytes = 24u;
const uint kMeshDataIndices = 0u;
const uint kMeshDataPositions = 4u;
const uint kMeshDataNormals = 8u;
const uint kMeshDataTexCoords = 16u;
// Record indices past these would wrap their byte offsets.
const uint kMaxMeshPart = 0xFFFFFFFFu / kMeshPartBytes;
const uint kMaxMeshNode = 0xFFFFFFFFu / kMeshDataBytes;

// The mesh buffers are reached through handles read from buffers, any of
// which may be unbound or too short. Two rules keep lavapipe's kernels from
// crashing. A handle is tested in a branch of its own (an early return of
// hitSurface) before any length query or load touches it: combined into one
// condition, or swapped for a bound handle by a selection, the query of the
// unbound handle was seen to run anyway. And no load depends on a test having
// passed: lavapipe runs the loads of lanes a branch has left idle, so every
// load stays within its buffer (meshWord).

// Whether bound buffer `raw` holds a word at byte offset `byteOffset`, asked
// per lane (rawHasWord): neighbouring lanes' hits may lie on meshes of other
// buffers.
bool meshHasWord(RawBuffer raw, uint byteOffset) { return rawHasWord(raw, byteOffset); }

// Word `byteOffset` of bound buffer `raw`, or the invalid handle where it has
// none; the load itself reads word 0 then.
uint meshWord(RawBuffer raw, uint byteOffset) {
  const bool held = meshHasWord(raw, byteOffset);
  const uint word = rawLoad(raw, held ? byteOffset : 0u);
  return held ? word : TAVIK_INVALID_HANDLE;
}

bool meshHasVertices(RawBuffer raw, uvec3 corners, uint vertexBytes) {
  bool all = true;
  for (uint i = 0u; i < 3u; ++i) all = all && meshHasWord(raw, corners[i] * vertexBytes + vertexBytes - 4u);
  return all;
}

vec3 meshVec3(RawBuffer m, uint vertex) {
  return uintBitsToFloat(
      uvec3(meshWord(m, vertex * 12u), meshWord(m, vertex * 12u + 4u), meshWord(m, vertex * 12u + 8u)));
}
vec2 meshVec2(RawBuffer m, uint vertex) {
  return uintBitsToFloat(uvec2(meshWord(m, vertex * 8u), meshWord(m, vertex * 8u + 4u)));
}
// Vertex `vertex`'s normal as the mesh buffers store it: one word, x, y and z
// as 10-bit signed normalised integers from bit 0 up, bits 30-31 a sign that
// the normal does not use.
vec3 meshNormal(RawBuffer m, uint vertex) {
  const int packed = int(meshWord(m, vertex * 4u));
  const vec3 v = vec3(bitfieldExtract(packed, 0, 10), bitfieldExtract(packed, 10, 10), bitfieldExtract(packed, 20, 10));
  return max(v / 511.0, vec3(-1.0));
}

// What a hit stores of its surface: the shading normal (world space) and the
// texture coordinates, and the triangle's world-space tangent frame for its
// normal map: the position's derivatives along the texture coordinates u and
// v, turned with the normal (zero where the triangle has no usable frame).
struct HitSurface {
  vec3 normal;
  vec2 texCoord;
  vec3 dPdu;
  vec3 dPdv;
};

// The surface a hit faces when nothing better is known: its ray reversed.
HitSurface rayFacingSurface(vec3 direction) { return HitSurface(-direction, vec2(0.0), vec3(0.0), vec3(0.0)); }

// `s`'s normal bent by the tangent-space normal `tangentNormal` (x along u, y
// along v, z along the normal) of a normal map: the tangent is dP/du made
// orthogonal to the normal, and the bitangent completes the frame on the side
// of dP/dv, so a mirrored mapping bends the other way. Without a frame, or
// for a degenerate result, the normal stays.
vec3 hitMappedNormal(HitSurface s, vec3 tangentNormal) {
  const vec3 n = s.normal;
  const vec3 along = s.dPdu - n * dot(n, s.dPdu);
  // Also false for NaN.
  if (!(dot(along, along) > 1e-20)) return n;
  const vec3 t = normalize(along);
  const vec3 bitangent = cross(n, t) * (dot(cross(n, t), s.dPdv) < 0.0 ? -1.0 : 1.0);
  const vec3 mapped = t * tangentNormal.x + bitangent * tangentNormal.y + n * tangentNormal.z;
  if (!(dot(mapped, mapped) > 1e-20)) return n;
  return normalize(mapped);
}

// The surface of triangle `primitive` of mesh part `part` on node `node` at
// `barycentrics` (the weights of corners 1 and 2): the vertex normals
// interpolated and carried to world space by the inverse transpose of the
// instance's object-to-world, turned to the side of the triangle the ray
// arrived on, and the interpolated texture coordinates ((0, 0) for a mesh
// without them). A hit whose records or buffers are missing or too short (a
// mesh not streamed in, the cluster path) or whose normal is degenerate
// faces the ray instead.
HitSurface hitSurface(MeshSlots mesh, uint node, uint part, uint primitive, vec2 barycentrics, mat4x3 toWorld,
                      vec3 direction) {
  HitSurface s = rayFacingSurface(direction);
  if (part >= kMaxMeshPart || node >= kMaxMeshNode) return s;
  if (!handleIsValid(mesh.meshParts.handle)) return s;
  if (!handleIsValid(mesh.meshData.handle)) return s;
  const uint record = node * kMeshDataBytes;
  if (!meshHasWord(mesh.meshParts, part * kMeshPartBytes + kMeshPartFirstIndex)) return s;
  if (!meshHasWord(mesh.meshData, record + kMeshDataTexCoords)) return s;
  const RawBuffer indices = RawBuffer(meshWord(mesh.meshData, record + kMeshDataIndices));
  const RawBuffer positions = RawBuffer(meshWord(mesh.meshData, record + kMeshDataPositions));
  const RawBuffer normals = RawBuffer(meshWord(mesh.meshData, record + kMeshDataNormals));
  const RawBuffer texCoords = RawBuffer(meshWord(mesh.meshData, record + kMeshDataTexCoords));
  if (!handleIsValid(indices.handle)) return s;
  if (!handleIsValid(positions.handle)) return s;
  if (!handleIsValid(normals.handle)) return s;
  const uint at = (meshWord(mesh.meshParts, part * kMeshPartBytes + kMeshPartFirstIndex) + 3u * primitive) * 4u;
  if (!meshHasWord(indices, at + 8u)) return s;
  const uvec3 corners = uvec3(meshWord(indices, at), meshWord(indices, at + 4u), meshWord(indices, at + 8u));
  if (!meshHasVertices(positions, corners, 12u)) return s;
  if (!meshHasVertices(normals, corners, 4u)) return s;
  const vec3 weights = vec3(1.0 - barycentrics.x - barycentrics.y, barycentrics);

  const mat3 linear = mat3(toWorld);
  // The cofactor matrix: the inverse transpose times the determinant.
  const mat3 cofactor = mat3(cross(linear[1], linear[2]), cross(linear[2], linear[0]), cross(linear[0], linear[1]));
  // A mirroring transform turns the cofactor's normals inside out.
  const float handedness = dot(linear[0], cofactor[0]) < 0.0 ? -1.0 : 1.0;
  const vec3 local = weights.x * meshNormal(normals, corners.x) + weights.y * meshNormal(normals, corners.y) +
                     weights.z * meshNormal(normals, corners.z);
  vec3 n = cofactor * local * handedness;
  // Also false for NaN.
  if (!(dot(n, n) > 0.0)) return s;
  n = normalize(n);
  const vec3 p0 = meshVec3(positions, corners.x);
  // The world-space face normal (the cofactor carries cross products exactly).
  vec3 face = cofactor * cross(meshVec3(positions, corners.y) - p0, meshVec3(positions, corners.z) - p0);
  if (dot(face, direction) > 0.0) face = -face;
  const float side = dot(n, face) < 0.0 ? -1.0 : 1.0;
  s.normal = side * n;

  // A mesh without texture coordinates keeps (0, 0) and no tangent frame.
  if (!handleIsValid(texCoords.handle)) return s;
  if (!meshHasVertices(texCoords, corners, 8u)) return s;
  const vec2 uv0 = meshVec2(texCoords, corners.x);
  const vec2 uv1 = meshVec2(texCoords, corners.y);
  const vec2 uv2 = meshVec2(texCoords, corners.z);
  s.texCoord = weights.x * uv0 + weights.y * uv1 + weights.z * uv2;
  // dP/du and dP/dv solve e = du dP/du + dv dP/dv along both edges; scaled by
  // the determinant's magnitude, which the frame does not need. Tangents
  // follow the linear part of the transform, and turn with the normal: a hit
  // from behind sees the whole bent normal reversed.
  const vec3 e1 = meshVec3(positions, corners.y) - p0;
  const vec3 e2 = meshVec3(positions, corners.z) - p0;
  const vec2 d1 = uv1 - uv0;
  const vec2 d2 = uv2 - uv0;
  const float det = d1.x * d2.y - d2.x * d1.y;
  if (!(abs(det) > 0.0)) return s;
  const float sense = (det < 0.0 ? -1.0 : 1.0) * side;
  s.dPdu = linear * (e1 * d2.y - e2 * d1.y) * sense;
  s.dPdv = linear * (e2 * d1.x - e1 * d2.x) * sense;
  return s;
}

#endif  // MESH_HIT_SURFACE_GLSL
