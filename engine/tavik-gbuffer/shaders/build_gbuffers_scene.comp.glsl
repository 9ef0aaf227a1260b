#version 460
// "build-gbuffers": resolves the frame's visibility buffer (node, global mesh
// part and triangle per texel, vbuffer_layout.glsl) against the scene's mesh
// bindings, read as gbuffer_mesh.glsl describes: the triangle's corners, its
// vertex normals and the node's transforms. The camera ray through
// the pixel is intersected with the world-space triangle, which gives exact
// barycentrics without interpolants.
//
// A compute kernel, one thread per texel, where the reference variant is a
// full-screen draw: a draw reading the bindless sampled array while its own
// targets sit in that array counts, for the validation layer's
// synchronization checks, as reading its targets. Every texel is written, so
// the targets need no clear. Targets as the reference variant writes them:
// barycentrics of corners 1 and 2; the interpolated vertex normal and the face
// normal, both on the side the camera sees, octahedron-encoded; velocity (0)
// and mip level (0); the stencil 1 where a triangle is visible, else 0 with
// all other targets 0.
#include "bindless.glsl"
#include "gbuffer_common.glsl"
#include "gbuffer_mesh.glsl"
#include "vbuffer_layout.glsl"

struct Bindings {
  GBUFFER_SCENE_CONSTANTS
  Texture visibility;
  GBUFFER_TARGETS
  GBUFFER_SCENE_MESH_SLOTS_AND_TRANSFORMS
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

void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  const VbufferTexel texel = vbuffer_decode(textureLoadUint(b.visibility, ivec2(pixel), 0));
  if (!texel.covered) {
    store(b, ivec2(pixel), vec2(0.0), vec2(0.0), vec2(0.0), 0u);
    return;
  }

  const MeshTriangle triangle = meshTriangle(b.meshParts, b.meshData, texel.node, texel.mesh_part, texel.triangle);
  vec3 p0;
  vec3 e1;
  vec3 e2;
  worldTriangle(triangle, worldTransform(b.worldTransforms, texel.node), p0, e1, e2);

  vec3 origin;
  vec3 direction;
  rayThroughPixel(b.camera.clipToWorld, b.camera.position, pixel, uvec2(b.width, b.height), origin, direction);
  const vec2 bary = rayBarycentrics(origin, direction, p0, e1, e2);
  const vec3 geometric = faceNormalTowards(e1, e2, direction);
  const vec3 shading = shadingNormalBeside(
      normalTransform(b.inverseTransposes, texel.node) * interpolatedNormal(triangle, bary), geometric);
  store(b, ivec2(pixel), bary, encodeNormal(shading), encodeNormal(geometric), 1u);
}
