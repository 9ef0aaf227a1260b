#version 460
// Direct sun lighting of one neural BTF material's pixels (one dispatch per
// material, sized by its indirect arguments): thread t shades bucket entry
// offset + t. The surface comes from the renderer's primary-surface textures:
// A the visibility buffer (node, mesh part, triangle), B the depth (the world
// position through the camera's clip-to-world), C the octahedral shading
// normal and, when bound, D the barycentrics of corners 1 and 2, which blend
// the triangle's texture coordinates read through the mesh slots (without D,
// or where the mesh records do not reach them, the coordinate is (0, 0)).
//
// Per pixel, with v the direction to the eye and l the direction to the sun
// (the sky's disk record, the sun the renderer's analytic pass lights by):
//   offset network input: the offset grid's level-0 texel at uv (4 values), v
//   uv' = uv + the offset network's first two outputs
//   main network input: the main grid's level-0 texel at uv' (4 values), l, v
//   lighting = max(main outputs 0-2, 0) * sun radiance * max(dot(n, l), 0),
//              0 when a ray toward the sun hits anything (unshadowed without
//              a top level)
//   albedo = the albedo texel at uv'
// Inputs past a network's width are dropped, missing ones are zero. Grids are
// read at the nearest texel of the wrapped coordinate.
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "bindless.glsl"
#include "gbuffer_common.glsl"
#include "mesh_hit_surface.glsl"
#include "neubtf.glsl"
#include "neubtf_buckets.glsl"

struct Bindings {
  NeuBtfBindings material;
  RawBuffer skyDisk;  // the sky's six slots: its disk record first
  uint skyRest[5];
  Tlas tlas;
  MeshSlots mesh;
  // The frame constant block: eight matrices, the camera position. Scalars
  // only: the block does not start at a 16-byte boundary.
  float cameraMatrices[128];
  float cameraPosition[3];
  float cameraZero;
  // The light record, not read: the sun comes from the sky's disk record.
  float light[9];
  uint width;
  uint height;
  uint materialIndex;
  float offsetOmega;
  RawBuffer bucketOffsets;
  RawBuffer bucketCounts;
  RawBuffer buckets;
  Texture visibility;    // texture A
  Texture depth;         // texture B
  Texture normals;       // texture C
  Texture barycentrics;  // texture D, may be empty
  RwTexture lighting;    // "Sun Direct Lighting"
  RwTexture albedo;      // "Albedo buffer"
};
TAVIK_DECLARE_BINDINGS()

// Shadow rays start this far off the surface along the normal.
const float kShadowRayOffset = 1e-3;
const float kShadowRayMaxT = 10000.0;

layout(local_size_x = NEUBTF_SHADING_GROUP_SIZE) in;

bool sunVisible(Tlas tlas, vec3 origin, vec3 direction) {
  if (!handleIsValid(tlas.handle)) return true;
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(tlas), gl_RayFlagsOpaqueEXT | gl_RayFlagsTerminateOnFirstHitEXT, 0xFF,
                        origin, 0.0, direction, kShadowRayMaxT);
  while (rayQueryProceedEXT(query)) {
  }
  return rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionNoneEXT;
}

// Matrix k of the camera record (columns of four floats).
mat4 cameraMatrix(Bindings b, uint k) {
  mat4 m;
  for (uint c = 0u; c < 4u; ++c) {
    for (uint r = 0u; r < 4u; ++r) m[c][r] = b.cameraMatrices[k * 16u + c * 4u + r];
  }
  return m;
}

// The pixel's texture coordinate: its triangle's vertex coordinates blended
// by the barycentrics of texture D, every record checked before it is read.
vec2 surfaceTexCoord(MeshSlots mesh, VbufferTexel texel, Texture barycentrics, ivec2 pixel) {
  if (!handleIsValid(barycentrics.handle)) return vec2(0.0);
  if (texel.mesh_part >= kMaxMeshPart || texel.node >= kMaxMeshNode) return vec2(0.0);
  if (!handleIsValid(mesh.meshParts.handle)) return vec2(0.0);
  if (!handleIsValid(mesh.meshData.handle)) return vec2(0.0);
  const uint record = texel.node * kMeshDataBytes;
  if (!meshHasWord(mesh.meshParts, texel.mesh_part * kMeshPartBytes + kMeshPartFirstIndex)) return vec2(0.0);
  if (!meshHasWord(mesh.meshData, record + kMeshDataTexCoords)) return vec2(0.0);
  const RawBuffer indices = RawBuffer(meshWord(mesh.meshData, record + kMeshDataIndices));
  const RawBuffer texCoords = RawBuffer(meshWord(mesh.meshData, record + kMeshDataTexCoords));
  if (!handleIsValid(indices.handle)) return vec2(0.0);
  if (!handleIsValid(texCoords.handle)) return vec2(0.0);
  const uint first = meshWord(mesh.meshParts, texel.mesh_part * kMeshPartBytes + kMeshPartFirstIndex);
  const uint at = (first + 3u * texel.triangle) * 4u;
  if (!meshHasWord(indices, at + 8u)) return vec2(0.0);
  const uvec3 corners = uvec3(meshWord(indices, at), meshWord(indices, at + 4u), meshWord(indices, at + 8u));
  if (!meshHasVertices(texCoords, corners, 8u)) return vec2(0.0);
  const vec2 w = textureLoad(barycentrics, pixel, 0).xy;
  return (1.0 - w.x - w.y) * meshVec2(texCoords, corners.x) + w.x * meshVec2(texCoords, corners.y) +
         w.y * meshVec2(texCoords, corners.z);
}

void main() {
  Bindings b = loadBindings();
  const uint t = gl_GlobalInvocationID.x;
  if (t >= rawLoad(b.bucketCounts, b.materialIndex * 4u)) return;
  const uvec2 pixel = neubtfUnpackPixel(rawLoad(b.buckets, (rawLoad(b.bucketOffsets, b.materialIndex * 4u) + t) * 4u));
  if (any(greaterThanEqual(pixel, uvec2(b.width, b.height)))) return;

  const ivec2 texel = ivec2(pixel);
  const VbufferTexel surface = vbuffer_decode(textureLoadUint(b.visibility, texel, 0));
  const vec2 uv = surfaceTexCoord(b.mesh, surface, b.barycentrics, texel);
  const vec2 ndc = vec2((float(pixel.x) + 0.5) / float(b.width) * 2.0 - 1.0,
                        1.0 - (float(pixel.y) + 0.5) / float(b.height) * 2.0);
  const vec4 clip = cameraMatrix(b, 5u) * vec4(ndc, textureLoad(b.depth, texel, 0).r, 1.0);
  const vec3 position = clip.xyz / clip.w;
  const vec3 normal = decodeNormal(textureLoad(b.normals, texel, 0).xy);
  const vec3 eye = vec3(b.cameraPosition[0], b.cameraPosition[1], b.cameraPosition[2]);
  const vec3 toEye = normalize(eye - position);
  const vec3 toSun =
      normalize(uintBitsToFloat(uvec3(rawLoad(b.skyDisk, 4u), rawLoad(b.skyDisk, 8u), rawLoad(b.skyDisk, 12u))));
  const vec3 sunRadiance =
      uintBitsToFloat(uvec3(rawLoad(b.skyDisk, 16u), rawLoad(b.skyDisk, 20u), rawLoad(b.skyDisk, 24u)));

  vec4 albedo;
  const vec3 response = neubtfResponse(b.material, uv, toSun, toEye, b.offsetOmega, albedo);

  const float cosine = max(dot(normal, toSun), 0.0);
  const bool lit = cosine > 0.0 && sunVisible(b.tlas, position + normal * kShadowRayOffset, toSun);
  const vec3 lighting = lit ? response * sunRadiance * cosine : vec3(0.0);
  textureStore(b.lighting, texel, vec4(lighting, 1.0));
  textureStore(b.albedo, texel, albedo);
}
