// What the froxel kernels share: the camera record, the slice depths, the
// view-depth reconstruction from reversed depth, and 3D views of the global
// image arrays (the bindless layer declares 2D ones only).
#ifndef FROXEL_GLSL
#define FROXEL_GLSL

#include "bindless.glsl"

// The 528-byte GPU camera record.
struct CameraRecord {
  mat4 clipToView;
  mat4 viewToClip;
  mat4 worldToView;
  mat4 viewToWorld;
  mat4 worldToClip;
  mat4 clipToWorld;
  mat4 clipToViewNoJitter;
  mat4 viewToClipNoJitter;
  vec3 position;
  float padding;
};

struct FogParameters {
  float extinction;         // per metre at height 0
  float heightFalloff;      // per metre of height
  float scattering;         // per metre at height 0
  float ambientExtinction;  // per metre everywhere
  float albedoR;
  float albedoG;
  float albedoB;
  float anisotropy;
  uint reserved0;
  uint reserved1;
};

#define FROXEL_SLICES 64u
#define FROXEL_NEAR_DEPTH 0.1
#define FROXEL_FAR_DEPTH 256.0
// Listed froxels per group of the blur passes.
#define FROXEL_BLUR_GROUP 64u

layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLED_IMAGES_BINDING) uniform texture3D froxelTextures3D[];
layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform image3D froxelImages3D[];
layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform uimage2D froxelUintImages2D[];

vec4 froxelLoad(Texture tex, ivec3 texel) {
  return texelFetch(froxelTextures3D[nonuniformEXT(handleIndex(tex.handle))], texel, 0);
}
vec4 froxelLoad(RwTexture tex, ivec3 texel) {
  return imageLoad(froxelImages3D[nonuniformEXT(handleIndex(tex.handle))], texel);
}
void froxelStore(RwTexture tex, ivec3 texel, vec4 value) {
  imageStore(froxelImages3D[nonuniformEXT(handleIndex(tex.handle))], texel, value);
}
bool present(Texture tex) { return tex.handle != TAVIK_INVALID_HANDLE; }

// View depth of slice boundary s (0 .. 64): near × (far / near)^(s / 64).
float sliceDepth(float s) {
  return FROXEL_NEAR_DEPTH * pow(FROXEL_FAR_DEPTH / FROXEL_NEAR_DEPTH, s / float(FROXEL_SLICES));
}

// The view-space point at view depth 1 on the ray through `ndc`; its length is
// the ray distance per metre of view depth.
vec3 viewRayPerDepth(CameraRecord camera, vec2 ndc) {
  vec4 p = camera.clipToViewNoJitter * vec4(ndc, 1.0, 1.0);
  vec3 v = p.xyz / p.w;
  return v / v.z;
}

// View depth of a reversed depth value; 0 (nothing drawn) is beyond the grid.
float viewDepth(CameraRecord camera, float depth) {
  if (depth <= 0.0) return FROXEL_FAR_DEPTH * 2.0;
  vec4 p = camera.clipToViewNoJitter * vec4(0.0, 0.0, depth, 1.0);
  return p.z / p.w;
}

// The ndc of froxel column `column` of a `grid`-sized grid, at its centre.
vec2 columnNdc(uvec2 column, uvec2 grid) { return (vec2(column) + 0.5) / vec2(grid) * 2.0 - 1.0; }

// The screen-space blue-noise sampler over the three tables: 256 Sobol
// samples in 256 dimensions, XOR-scrambled per texel of a 128 × 128 tile (8
// dimensions) after the ranking tile reorders the samples. Every power-of-two
// run of consecutive sample indices from 0 puts one value in each stratum of
// that width, so the values of successive frames fill [0, 1) evenly.
float blueNoise(RawBuffer sobol, RawBuffer scrambling, RawBuffer ranking, uvec2 texel, uint sampleIndex,
                uint dimension) {
  texel &= 127u;
  sampleIndex &= 255u;
  dimension &= 255u;
  uint tileWord = ((texel.y * 128u + texel.x) * 8u + (dimension & 7u)) * 4u;
  uint ranked = sampleIndex ^ rawLoad(ranking, tileWord);
  uint value = rawLoad(sobol, (ranked * 256u + dimension) * 4u) ^ rawLoad(scrambling, tileWord);
  return (float(value & 255u) + 0.5) / 256.0;
}

// The tile of the tiled depth textures under a froxel column.
ivec2 columnTile(uvec2 column, uvec2 tiles, uvec2 grid) {
  uvec2 tile = uvec2((vec2(column) + 0.5) * vec2(tiles) / vec2(grid));
  return ivec2(min(tile, tiles - 1u));
}

#endif  // FROXEL_GLSL
