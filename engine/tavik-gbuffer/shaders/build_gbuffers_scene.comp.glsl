#version 460
// "build-gbuffers": resolves the frame's visibility buffer (node, global mesh
// part and triangle per texel, vbuffer_layout.glsl) against the scene's mesh
// bindings. The node's "MeshData pointers" record names its index, position
// (three floats a vertex) and normal (one packed word a vertex) buffers; the
// part record (material, first index, index count) places the triangle in the
// index buffer; the node's world transform and its
// inverse transpose carry the mesh into world space. The camera ray through
// the pixel is intersected with the world-space triangle, which gives exact
// barycentrics without interpolants.
//
// A compute kernel, one thread per texel, where the reference variant is a
// full-screen draw: a draw reading the bindless sampled array while its own
// targets sit in that array counts, for the validation layer's
// synchronization checks, as reading its targets. Every texel is written, so
// the targets need no clear. Targets as the reference variant writes them:
// barycentrics of corners 1 and 2; the interpolated vertex normal and the face
// normal, octahedron-encoded; velocity (0) and mip level (0); the stencil 1
// where a triangle is visible, else 0 with all other targets 0.
#include "bindless.glsl"
#include "gbuffer_common.glsl"
#include "vbuffer_layout.glsl"

#define MESH_PART_BYTES 12u
#define MESH_PART_FIRST_INDEX 4u
#define MESH_DATA_BYTES 24u
#define MESH_DATA_INDICES 0u
#define MESH_DATA_POSITIONS 4u
#define MESH_DATA_NORMALS 8u
#define TRANSFORM_BYTES 64u
#define INVERSE_TRANSPOSE_BYTES 36u

struct Bindings {
  CameraGpuConstants camera;
  uint flag;
  uint frameSeed;
  uint width;
  uint height;
  Texture visibility;
  RwTexture texCoords;
  RwTexture shadingNormal;
  RwTexture geometricNormal;
  RwTexture velocityAndMip;
  RwTexture stencil;
  // The scene's eight mesh slots.
  RawBuffer meshParts;
  RawBuffer nodeMeshPartOffsets;
  RawBuffer nodeSelectedLod;
  RawBuffer meshData;
  RawBuffer previousMeshData;
  RawBuffer nodeAabbs;
  RawBuffer particleSystemProperties;
  RawBuffer meshAabbs;
  // The scene's transforms.
  RawBuffer worldTransforms;
  RawBuffer inverseTransposes;
  RawBuffer previousTransforms;
};
TAVIK_DECLARE_BINDINGS()

// The storage images seen with an unsigned result type, for the R8Uint stencil.
layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform uimage2D gbufferUintImages[];

layout(local_size_x = 8, local_size_y = 8) in;

void store(Bindings b, ivec2 pixel, vec2 texCoords, vec2 shadingNormal, vec2 geometricNormal, uint stencil) {
  textureStore(b.texCoords, pixel, vec4(texCoords, 0.0, 0.0));
  textureStore(b.shadingNormal, pixel, vec4(shadingNormal, 0.0, 0.0));
  textureStore(b.geometricNormal, pixel, vec4(geometricNormal, 0.0, 0.0));
  textureStore(b.velocityAndMip, pixel, vec4(0.0));
  imageStore(gbufferUintImages[nonuniformEXT(handleIndex(b.stencil.handle))], pixel, uvec4(stencil));
}

float word(RawBuffer data, uint byteOffset) { return uintBitsToFloat(rawLoad(data, byteOffset)); }

mat4 worldTransform(RawBuffer transforms, uint node) {
  mat4 m;
  for (uint c = 0u; c < 4u; ++c) {
    for (uint r = 0u; r < 4u; ++r) m[c][r] = word(transforms, node * TRANSFORM_BYTES + (c * 4u + r) * 4u);
  }
  return m;
}

mat3 normalTransform(RawBuffer inverseTransposes, uint node) {
  mat3 m;
  for (uint c = 0u; c < 3u; ++c) {
    for (uint r = 0u; r < 3u; ++r) m[c][r] = word(inverseTransposes, node * INVERSE_TRANSPOSE_BYTES + (c * 3u + r) * 4u);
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
RawBuffer meshBuffer(Bindings b, uint byteOffset) {
  const uint handle = rawLoad(b.meshData, byteOffset);
  return RawBuffer(handleIsValid(handle) ? handle : b.meshData.handle);
}

void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  const VbufferTexel texel = vbuffer_decode(textureLoadUint(b.visibility, ivec2(pixel), 0));
  if (!texel.covered) {
    store(b, ivec2(pixel), vec2(0.0), vec2(0.0), vec2(0.0), 0u);
    return;
  }

  const uint record = texel.node * MESH_DATA_BYTES;
  const RawBuffer indices = meshBuffer(b, record + MESH_DATA_INDICES);
  const RawBuffer positions = meshBuffer(b, record + MESH_DATA_POSITIONS);
  const RawBuffer normals = meshBuffer(b, record + MESH_DATA_NORMALS);
  const uint firstIndex = rawLoad(b.meshParts, texel.mesh_part * MESH_PART_BYTES + MESH_PART_FIRST_INDEX);
  const uint index = (firstIndex + 3u * texel.triangle) * 4u;
  const uvec3 corner = uvec3(rawLoad(indices, index), rawLoad(indices, index + 4u), rawLoad(indices, index + 8u));

  const mat4 world = worldTransform(b.worldTransforms, texel.node);
  const vec3 p0 = (world * vec4(loadVec3(positions, corner.x), 1.0)).xyz;
  const vec3 e1 = (world * vec4(loadVec3(positions, corner.y), 1.0)).xyz - p0;
  const vec3 e2 = (world * vec4(loadVec3(positions, corner.z), 1.0)).xyz - p0;

  vec3 origin;
  vec3 direction;
  rayThroughPixel(b.camera.clipToWorld, b.camera.position, pixel, uvec2(b.width, b.height), origin, direction);
  const vec2 bary = rayBarycentrics(origin, direction, p0, e1, e2);
  const vec3 local = (1.0 - bary.x - bary.y) * loadPackedNormal(normals, corner.x) +
                     bary.x * loadPackedNormal(normals, corner.y) + bary.y * loadPackedNormal(normals, corner.z);

  store(b, ivec2(pixel), bary, encodeNormal(normalize(normalTransform(b.inverseTransposes, texel.node) * local)),
        encodeNormal(normalize(cross(e1, e2))), 1u);
}
