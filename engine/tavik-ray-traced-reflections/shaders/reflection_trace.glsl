// The reflection trace's bindings and what its inline and pipeline kernels
// share: launch cell g of the tile-padded trace extent takes the ray of entry
// (g mod 16) of its tile's bin, and stores the hit: its distance, its mesh
// part, and the hit triangle's interpolated vertex normal and texture
// coordinates. No kernel has an any-hit stage, so every ray is opaque whatever
// the opaque flag says.
#ifndef REFLECTION_TRACE_GLSL
#define REFLECTION_TRACE_GLSL

#include "reflections.glsl"
#include "reflection_surface.glsl"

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

struct Bindings {
  Tlas tlas;
  uint world[REFLECTION_WORLD_SLOTS];
  MeshSlots mesh;
  uint scene[1];
  CameraWords camera;
  Extent2 traceExtent;
  uint binsX;
  uint traceFlag;
  uint traceMask;
  uint upscaleFactor;
  uint zero[2];
  RawBuffer binResults;
  RawBuffer binSizes;
  Texture directions;
  RwTexture hitDistance;
  RwTexture hitVbuffer;
  RwTexture hitNormals;
  RwTexture hitTexCoords;
};
TAVIK_DECLARE_BINDINGS()

struct BinnedRay {
  bool valid;
  uvec2 pixel;
  vec3 origin;  // world space
  vec3 direction;
};

BinnedRay binnedRay(Bindings b, uvec2 cell) {
  BinnedRay ray;
  uvec2 tileOf = cell / 16u;
  uvec2 inTile = cell % 16u;
  uint tile = tileOf.y * b.binsX + tileOf.x;
  uint entry = inTile.y * 16u + inTile.x;
  ray.valid = entry < rawLoad(b.binSizes, tile * 4u);
  if (!ray.valid) return ray;
  uint packed = rawLoad(b.binResults, (tile * 256u + entry) * 4u);
  ray.pixel = uvec2(packed & 0xFFFFu, packed >> 16);
  ray.direction = unpackDirection(textureLoadUint(b.directions, ivec2(ray.pixel), 0).x);
  ray.origin = textureLoad(b.hitDistance, ivec2(ray.pixel)).xyz + toCamera(b.camera).position;
  return ray;
}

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

// Whether bound buffer `raw` holds a word at byte offset `byteOffset`.
bool meshHasWord(RawBuffer raw, uint byteOffset) {
  return (byteOffset >> 2) < uint(tavik_rawBuffers[nonuniformEXT(handleIndex(raw.handle))].words.length());
}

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
// texture coordinates.
struct HitSurface {
  vec3 normal;
  vec2 texCoord;
};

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
  HitSurface s;
  s.normal = -direction;
  s.texCoord = vec2(0.0);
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
  s.normal = dot(n, face) < 0.0 ? -n : n;

  // A mesh without texture coordinates keeps (0, 0).
  if (!handleIsValid(texCoords.handle)) return s;
  if (!meshHasVertices(texCoords, corners, 8u)) return s;
  s.texCoord = weights.x * meshVec2(texCoords, corners.x) + weights.y * meshVec2(texCoords, corners.y) +
               weights.z * meshVec2(texCoords, corners.z);
  return s;
}

// `t` negative: a miss. `customIndex` and `geometry` are the hit instance's
// custom index and the hit geometry's index within its structure,
// `primitive` the triangle's index within that geometry and `toWorld` the
// instance's object-to-world. The texture coordinates are stored wrapped into
// [0, 1): the material samplers repeat, and the 16-bit target keeps its
// precision there.
void storeHit(Bindings b, BinnedRay ray, float t, uint customIndex, uint geometry, uint primitive, vec2 barycentrics,
              mat4x3 toWorld) {
  ivec2 p = ivec2(ray.pixel);
  bool hit = t >= 0.0;
  textureStore(b.hitDistance, p, vec4(ray.origin - toCamera(b.camera).position, hit ? t : kMissT));
  uint part = kNoRay;
  HitSurface surface = HitSurface(-ray.direction, vec2(0.0));
  if (hit) {
    bool byNode;
    part = hitMeshPart(b.world, customIndex, geometry, byNode);
    // Without the world's part offsets the custom index names no node.
    if (byNode) surface = hitSurface(b.mesh, customIndex, part, primitive, barycentrics, toWorld, ray.direction);
  }
  storeUint(b.hitVbuffer, p, uvec4(part));
  textureStore(b.hitNormals, p, vec4(hit ? octEncode(surface.normal) : vec2(0.0), 0.0, 0.0));
  textureStore(b.hitTexCoords, p, vec4(hit ? fract(surface.texCoord) : vec2(0.0), 0.0, 0.0));
}

#endif  // REFLECTION_TRACE_GLSL
