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
  MESHLET_CLUSTER_BINDINGS
  GBUFFER_SCENE_MESH_SLOTS_AND_TRANSFORMS
};
TAVIK_DECLARE_BINDINGS()

// The storage images seen with an unsigned result type, for the stencil and the visibility buffer.
layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform uimage2D gbufferUintImages[];

layout(local_size_x = 8, local_size_y = 8) in;

uint wordCount(RawBuffer raw) { return uint(tavik_rawBuffers[nonuniformEXT(handleIndex(raw.handle))].words.length()); }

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
  MeshletTexelTriangle t;
  if (!meshletTexelTriangle(texel, b.instanceDescs, b.clusterDescs, b.pageTable, b.pageDataHandles,
                            b.skinnedRootPages, b.skinnedPageTable, b.skinnedPoolPageTable, b.sliceShift, t)) {
    return;
  }
  const uint node = t.node;
  if ((node + 1u) * 16u > wordCount(b.worldTransforms) || node >= wordCount(b.nodeMeshPartOffsets)) return;
  const vec3 p0 = toWorld(b.worldTransforms, node, t.positions[0]);
  const vec3 e1 = toWorld(b.worldTransforms, node, t.positions[1]) - p0;
  const vec3 e2 = toWorld(b.worldTransforms, node, t.positions[2]) - p0;

  vec3 origin;
  vec3 direction;
  rayThroughPixel(b.camera.clipToWorld, b.camera.position, pixel, uvec2(b.width, b.height), origin, direction);
  const vec2 bary = rayBarycentrics(origin, direction, p0, e1, e2);
  const vec3 weights = vec3(1.0 - bary.x - bary.y, bary);
  // The pages keep the mesh's winding; the surface seen is the side facing the ray.
  const vec3 geometric = faceNormalTowards(e1, e2, direction);
  const vec3 blended = weights.x * t.normals[0] + weights.y * t.normals[1] + weights.z * t.normals[2];
  // The vertex normals keep the outside (a mirroring node flips the winding,
  // not them); a back face seen, as a leaf's, is shaded on the side seen.
  const vec3 shading = shadingNormalBeside(normalToWorld(b.worldTransforms, node, blended), geometric);
  const vec2 texCoord = weights.x * t.texCoords[0] + weights.y * t.texCoords[1] + weights.z * t.texCoords[2];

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
