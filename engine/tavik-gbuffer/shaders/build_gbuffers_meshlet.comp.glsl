#version 460
// "build-gbuffers-meshlet-cluster": resolves the meshlet visibility buffer
// (cluster, instance and triangle per texel, meshlet_cluster_layout.glsl)
// against the cluster bindings, after the scene's build has filled the
// targets from the classical visibility buffer. The clusters were drawn over
// the classical depth, so a covered meshlet texel is the nearest surface:
// its triangle is read from the cluster's page (through the page table and
// the slice handles; a skinned instance's from its posed copy in the frame's
// skinned pool, meshlet_cluster_layout.glsl, as the draw read it) and placed
// by the instance's node transform, and the
// camera ray through the pixel gives its exact barycentrics. The shading
// normal is the page's vertex normals blended at those barycentrics, turned
// to the side of the geometric normal, the face's turned towards the camera.
// The first target holds the blended texture coordinates themselves, not
// barycentrics: a simplified cluster's triangle
// is none of the mesh's. The frame's visibility buffer gets the instance's
// node and the node's first mesh part (its material) with the triangle
// VBUFFER_SURFACE_TEX_COORDS, which tells the passes that light the frame
// where the texture coordinates are. Uncovered meshlet texels keep what the
// scene's build wrote.
#include "bindless.glsl"
#include "gbuffer_common.glsl"
#include "meshlet_cluster_layout.glsl"
#include "vbuffer_layout.glsl"

struct Bindings {
  GBUFFER_SCENE_CONSTANTS
  uint sliceShift;  // the main pool's pages per slice, as a power of two
  Texture meshletVisibility;
  GBUFFER_TARGETS
  RwTexture visibility;
  // The cluster bindings.
  RawBuffer instanceDescs;
  RawBuffer clusterDescs;
  RawBuffer pageTable;
  RawBuffer pageDataHandles;
  RawBuffer skinnedRootPages;
  RawBuffer skinnedPageTable;
  RawBuffer skinnedPoolPageTable;
  GBUFFER_SCENE_MESH_SLOTS_AND_TRANSFORMS
};
TAVIK_DECLARE_BINDINGS()

// The storage images seen with an unsigned result type, for the stencil and the visibility buffer.
layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform uimage2D gbufferUintImages[];

layout(local_size_x = 8, local_size_y = 8) in;

uint wordCount(RawBuffer raw) { return uint(tavik_rawBuffers[nonuniformEXT(handleIndex(raw.handle))].words.length()); }

vec3 clusterPosition(RawBuffer slice, uint base, uint vertex) {
  const uint at = base + vertex * 12u;
  return uintBitsToFloat(uvec3(rawLoad(slice, at), rawLoad(slice, at + 4u), rawLoad(slice, at + 8u)));
}

vec2 clusterTexCoord(RawBuffer slice, uint at, uint vertex) {
  return uintBitsToFloat(uvec2(rawLoad(slice, at + vertex * 8u), rawLoad(slice, at + vertex * 8u + 4u)));
}

// The direction of the inverse transpose of the node's upper 3x3 applied to
// `n`: its cofactor matrix, with the determinant's sign, so a mirroring node
// keeps the normal on the outside.
vec3 normalToWorld(RawBuffer transforms, uint node, vec3 n) {
  const vec3 r0 = meshletNodeRow(transforms, node, 0u).xyz;
  const vec3 r1 = meshletNodeRow(transforms, node, 1u).xyz;
  const vec3 r2 = meshletNodeRow(transforms, node, 2u).xyz;
  const mat3 columns = transpose(mat3(r0, r1, r2));
  const mat3 cofactor =
      mat3(cross(columns[1], columns[2]), cross(columns[2], columns[0]), cross(columns[0], columns[1]));
  return (determinant(columns) < 0.0 ? -1.0 : 1.0) * (cofactor * n);
}

vec3 toWorld(RawBuffer transforms, uint node, vec3 p) {
  const vec4 h = vec4(p, 1.0);
  return vec3(dot(meshletNodeRow(transforms, node, 0u), h), dot(meshletNodeRow(transforms, node, 1u), h),
              dot(meshletNodeRow(transforms, node, 2u), h));
}

void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  const uvec4 texel = textureLoadUint(b.meshletVisibility, ivec2(pixel), 0);
  const uint stored = (texel.x & 0xFFFFu) | ((texel.y & 0xFFFFu) << 16);
  if (stored == 0u) return;
  const uint cluster = stored - 1u;
  const uint instance = (texel.z & 0xFFFFu) | ((texel.w & 0xFFu) << 16);
  const uint triangle = (texel.w >> 8) & 0xFFu;
  // Every index is checked against its buffer: the texel names what the draw read, but a
  // stale or foreign texel must not read past a buffer.
  if (instance >= wordCount(b.instanceDescs) / MESHLET_INSTANCE_DESC_WORDS) return;
  if (cluster >= wordCount(b.clusterDescs) / MESHLET_CLUSTER_DESC_WORDS) return;
  const uint node = rawLoad(b.instanceDescs, instance * MESHLET_INSTANCE_DESC_WORDS * 4u);
  const uvec4 desc = rawLoad4(b.clusterDescs, cluster * MESHLET_CLUSTER_DESC_WORDS * 4u);
  bool skinnedCopy = false;
  const uint physical = meshletClusterPageEntry(b.instanceDescs, b.clusterDescs, b.pageTable, b.skinnedRootPages,
                                                b.skinnedPoolPageTable, instance, desc.x, skinnedCopy);
  if (!clusterPageIsMapped(physical)) return;
  const uint vertexCount = min(desc.z & 0xFFFFu, MESHLET_MAX_VERTICES);
  const uint triangleCount = min(desc.z >> 16, MESHLET_MAX_TRIANGLES);
  if (vertexCount == 0u || triangle >= triangleCount || desc.y > kClusterPageSize ||
      meshletClusterBytes(vertexCount, triangleCount) > kClusterPageSize - desc.y) {
    return;
  }
  if ((node + 1u) * 16u > wordCount(b.worldTransforms) || node >= wordCount(b.nodeMeshPartOffsets)) return;
  const RawBuffer sliceHandles = skinnedCopy ? b.skinnedPageTable : b.pageDataHandles;
  const RawBuffer slice = RawBuffer(rawLoad(sliceHandles, clusterPageSlice(physical, b.sliceShift) * 4u));
  const uint base = clusterPageByteOffset(physical, b.sliceShift) + desc.y;
  const uint packed = rawLoad(slice, base + vertexCount * 12u + triangle * 4u);
  const uvec3 corner =
      min(uvec3(packed & 0xFFu, (packed >> 8) & 0xFFu, (packed >> 16) & 0xFFu), uvec3(vertexCount - 1u));
  const vec3 p0 = toWorld(b.worldTransforms, node, clusterPosition(slice, base, corner.x));
  const vec3 e1 = toWorld(b.worldTransforms, node, clusterPosition(slice, base, corner.y)) - p0;
  const vec3 e2 = toWorld(b.worldTransforms, node, clusterPosition(slice, base, corner.z)) - p0;

  vec3 origin;
  vec3 direction;
  rayThroughPixel(b.camera.clipToWorld, b.camera.position, pixel, uvec2(b.width, b.height), origin, direction);
  const vec2 bary = rayBarycentrics(origin, direction, p0, e1, e2);
  const vec3 weights = vec3(1.0 - bary.x - bary.y, bary);
  // The pages keep the mesh's winding; the surface seen is the side facing the ray.
  const vec3 geometric = faceNormalTowards(e1, e2, direction);
  const uint normals = base + meshletClusterNormals(vertexCount, triangleCount);
  const vec3 blended = weights.x * meshletDecodeNormal(rawLoad(slice, normals + corner.x * 4u)) +
                       weights.y * meshletDecodeNormal(rawLoad(slice, normals + corner.y * 4u)) +
                       weights.z * meshletDecodeNormal(rawLoad(slice, normals + corner.z * 4u));
  // The vertex normals keep the outside (a mirroring node flips the winding,
  // not them); a back face seen, as a leaf's, is shaded on the side seen.
  const vec3 shading = shadingNormalBeside(normalToWorld(b.worldTransforms, node, blended), geometric);
  const uint texCoords = base + meshletClusterTexCoords(vertexCount, triangleCount);
  const vec2 texCoord = weights.x * clusterTexCoord(slice, texCoords, corner.x) +
                        weights.y * clusterTexCoord(slice, texCoords, corner.y) +
                        weights.z * clusterTexCoord(slice, texCoords, corner.z);

  const ivec2 at = ivec2(pixel);
  textureStore(b.texCoords, at, vec4(texCoord, 0.0, 0.0));
  textureStore(b.shadingNormal, at, vec4(encodeNormal(shading), 0.0, 0.0));
  textureStore(b.geometricNormal, at, vec4(encodeNormal(geometric), 0.0, 0.0));
  textureStore(b.velocityAndMip, at, vec4(0.0));
  imageStore(gbufferUintImages[nonuniformEXT(handleIndex(b.stencil.handle))], at, uvec4(1u));
  const uint meshPart = rawLoad(b.nodeMeshPartOffsets, node * 4u);
  imageStore(gbufferUintImages[nonuniformEXT(handleIndex(b.visibility.handle))], at,
             vbuffer_encode(node, meshPart, VBUFFER_SURFACE_TEX_COORDS));
}
