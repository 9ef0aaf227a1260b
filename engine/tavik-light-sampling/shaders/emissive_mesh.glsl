// A mesh light's triangles as the frame's mesh bindings hold them, shared by
// the kernels that turn mesh lights into triangle weights or triangle lights.
// A mesh light is one `GeometryInstanceIndices` (mesh part, node); its part
// record is (material index, first index, index count); the node's "MeshData
// pointers" record is six words with the index buffer first and the positions
// (three floats per vertex) second; world transforms are column-major 4x4
// floats per node; the part's material record keeps its emitted radiance as
// rgb9e5 at a word the caller names.
#ifndef TAVIK_EMISSIVE_MESH_GLSL
#define TAVIK_EMISSIVE_MESH_GLSL

#define MESH_PART_WORDS 3u
#define MESH_PART_FIRST_INDEX 1u
#define MESH_PART_INDEX_COUNT 2u
#define MESH_DATA_BYTES 24u
#define MESH_DATA_INDICES 0u
#define MESH_DATA_POSITIONS 1u
#define TRANSFORM_BYTES 64u

vec3 unpackRgb9e5(uint w) {
  const float scale = exp2(float(w >> 27) - 24.0);
  return vec3(float(w & 0x1FFu), float((w >> 9) & 0x1FFu), float((w >> 18) & 0x1FFu)) * scale;
}

vec3 loadPosition(RawBuffer positions, uint vertex) {
  return vec3(uintBitsToFloat(rawLoad(positions, vertex * 12u)), uintBitsToFloat(rawLoad(positions, vertex * 12u + 4u)),
              uintBitsToFloat(rawLoad(positions, vertex * 12u + 8u)));
}

mat4 loadTransform(RawBuffer transforms, uint node) {
  mat4 m;
  for (uint c = 0u; c < 4u; ++c) {
    for (uint r = 0u; r < 4u; ++r) {
      m[c][r] = uintBitsToFloat(rawLoad(transforms, node * TRANSFORM_BYTES + (c * 4u + r) * 4u));
    }
  }
  return m;
}

// One mesh light as its triangles are read.
struct EmissiveMesh {
  uint firstIndex;
  uint triangles;
  RawBuffer indices;
  RawBuffer positions;
  bool hasGeometry;  // false while the node's mesh has not streamed in: its triangles stay dark
  mat4 world;
  float luminance;
  uint radiance;  // rgb9e5, 0 without geometry
};

EmissiveMesh loadEmissiveMesh(RawBuffer meshLightIndices, uint light, RawBuffer meshParts, RawBuffer meshData,
                              RawBuffer worldTransforms, RawBuffer materialData, uint recordWords, uint radianceWord) {
  EmissiveMesh mesh;
  const uint part = rawLoad(meshLightIndices, light * 8u);
  const uint node = rawLoad(meshLightIndices, light * 8u + 4u);
  mesh.firstIndex = rawLoad(meshParts, (part * MESH_PART_WORDS + MESH_PART_FIRST_INDEX) * 4u);
  mesh.triangles = rawLoad(meshParts, (part * MESH_PART_WORDS + MESH_PART_INDEX_COUNT) * 4u) / 3u;
  mesh.indices = RawBuffer(rawLoad(meshData, node * MESH_DATA_BYTES + MESH_DATA_INDICES * 4u));
  mesh.positions = RawBuffer(rawLoad(meshData, node * MESH_DATA_BYTES + MESH_DATA_POSITIONS * 4u));
  mesh.hasGeometry = handleIsValid(mesh.indices.handle) && handleIsValid(mesh.positions.handle);
  mesh.world = loadTransform(worldTransforms, node);
  mesh.radiance = mesh.hasGeometry ? rawLoad(materialData, (part * recordWords + radianceWord) * 4u) : 0u;
  mesh.luminance = dot(unpackRgb9e5(mesh.radiance), vec3(0.2126, 0.7152, 0.0722));
  return mesh;
}

// The world-space corners of triangle `t` of `mesh`; all at the origin without geometry.
void emissiveTriangle(EmissiveMesh mesh, uint t, out vec3 p0, out vec3 p1, out vec3 p2) {
  p0 = vec3(0.0);
  p1 = vec3(0.0);
  p2 = vec3(0.0);
  if (!mesh.hasGeometry) return;
  const uint index = mesh.firstIndex + 3u * t;
  p0 = (mesh.world * vec4(loadPosition(mesh.positions, rawLoad(mesh.indices, index * 4u)), 1.0)).xyz;
  p1 = (mesh.world * vec4(loadPosition(mesh.positions, rawLoad(mesh.indices, index * 4u + 4u)), 1.0)).xyz;
  p2 = (mesh.world * vec4(loadPosition(mesh.positions, rawLoad(mesh.indices, index * 4u + 8u)), 1.0)).xyz;
}

#endif  // TAVIK_EMISSIVE_MESH_GLSL
