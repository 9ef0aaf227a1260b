// What the reflection kernels share: the camera record, the packing of
// directions, normals and hits in the intermediate textures, and the sky.
//
// Intermediate encodings (one writer, the later passes read them):
// - "Reflection Directions": the octahedral direction as two 16-bit unorms,
//   kNoRay where the pixel has no surface;
// - "Refl hit distance and eye-centric ray origin WS": xyz the ray origin
//   relative to the camera position, w the hit distance, kMissT for a miss and
//   kNoRayT without a ray;
// - "Refl hit vbuffer - packed data": the global mesh part of the hit, which
//   is its slot in the scene's material buffer (reflection_surface.glsl),
//   kNoRay for a miss;
// - "Refl hit gbuffer normals": the hit's world-space shading normal,
//   octahedral, on the side the ray arrived from;
// - "Refl hit gbuffer tex coords": the hit's texture coordinates, wrapped
//   into [0, 1);
// - "First GGX lobe roughness": the roughness of the surface the ray leaves,
//   0 for a mirror.
#ifndef REFLECTIONS_GLSL
#define REFLECTIONS_GLSL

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

// Bindings members are plain words: vectors and matrices there would need
// the 16-byte alignment of the storage-buffer layout rules.
struct CameraWords {
  uint w[132];
};
struct Extent2 {
  uint width;
  uint height;
};
uvec2 extentOf(Extent2 e) { return uvec2(e.width, e.height); }
mat4 matrixAt(CameraWords c, uint base) {
  vec4 columns[4];
  for (uint i = 0u; i < 4u; ++i) {
    columns[i] = uintBitsToFloat(uvec4(c.w[base + 4u * i], c.w[base + 4u * i + 1u], c.w[base + 4u * i + 2u],
                                       c.w[base + 4u * i + 3u]));
  }
  return mat4(columns[0], columns[1], columns[2], columns[3]);
}
CameraRecord toCamera(CameraWords c) {
  CameraRecord r;
  r.clipToView = matrixAt(c, 0u);
  r.viewToClip = matrixAt(c, 16u);
  r.worldToView = matrixAt(c, 32u);
  r.viewToWorld = matrixAt(c, 48u);
  r.worldToClip = matrixAt(c, 64u);
  r.clipToWorld = matrixAt(c, 80u);
  r.clipToViewNoJitter = matrixAt(c, 96u);
  r.viewToClipNoJitter = matrixAt(c, 112u);
  r.position = uintBitsToFloat(uvec3(c.w[128], c.w[129], c.w[130]));
  r.padding = 0.0;
  return r;
}

// The six slots of the sky, in its binding order.
struct SkySlots {
  RawBuffer diskConstants;
  Texture cubemap;
  uint atmosphereConstants;
  uint luts[3];
};

#ifdef FEATURE_MESHLET_RENDERING
#define REFLECTION_WORLD_SLOTS 7
#else
#define REFLECTION_WORLD_SLOTS 8
#endif

const uint kNoRay = 0xFFFFFFFFu;
const float kMissT = -1.0;
const float kNoRayT = -2.0;
const float kRayMaxT = 10000.0;
// Rays leave surfaces this far off them, so they do not hit their own surface.
const float kRayOffset = 1e-3;
const uint kLinearClampSampler = 3u;

layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLED_IMAGES_BINDING) uniform textureCube reflectionCubeTextures[];
layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform uimage2D reflectionUintImages[];

void storeUint(RwTexture tex, ivec2 texel, uvec4 value) {
  imageStore(reflectionUintImages[nonuniformEXT(handleIndex(tex.handle))], texel, value);
}
uvec4 loadUint(RwTexture tex, ivec2 texel) {
  return imageLoad(reflectionUintImages[nonuniformEXT(handleIndex(tex.handle))], texel);
}

vec2 signNotZero(vec2 v) { return vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0); }
vec2 octEncode(vec3 n) {
  vec2 p = n.xy / (abs(n.x) + abs(n.y) + abs(n.z));
  return n.z >= 0.0 ? p : (1.0 - abs(p.yx)) * signNotZero(p);
}
vec3 octDecode(vec2 e) {
  vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
  if (n.z < 0.0) n.xy = (1.0 - abs(n.yx)) * signNotZero(n.xy);
  return normalize(n);
}

// The largest unorm is left out, so no direction packs to kNoRay.
uint packDirection(vec3 d) { return packUnorm2x16(min(octEncode(d) * 0.5 + 0.5, vec2(65534.0 / 65535.0))); }
vec3 unpackDirection(uint word) { return octDecode(unpackUnorm2x16(word) * 2.0 - 1.0); }

// The world position under `pixel`'s centre at reversed depth `depth`; row 0 is the top.
vec3 worldPosition(CameraRecord camera, uvec2 pixel, uvec2 extent, float depth) {
  vec2 uv = (vec2(pixel) + 0.5) / vec2(extent);
  vec4 p = camera.clipToWorld * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
  return p.xyz / p.w;
}

// The sky's radiance towards `direction`: its cubemap, black while it has none.
vec3 skyRadiance(SkySlots sky, vec3 direction) {
  if (!handleIsValid(sky.cubemap.handle)) return vec3(0.0);
  return textureLod(samplerCube(reflectionCubeTextures[nonuniformEXT(handleIndex(sky.cubemap.handle))],
                                tavik_samplers[kLinearClampSampler]),
                    direction, 0.0)
      .rgb;
}
// The sun of the sky's disk record: the direction towards it and its radiance.
vec3 sunDirection(SkySlots sky) {
  return normalize(uintBitsToFloat(
      uvec3(rawLoad(sky.diskConstants, 4u), rawLoad(sky.diskConstants, 8u), rawLoad(sky.diskConstants, 12u))));
}
vec3 sunColor(SkySlots sky) {
  return uintBitsToFloat(
      uvec3(rawLoad(sky.diskConstants, 16u), rawLoad(sky.diskConstants, 20u), rawLoad(sky.diskConstants, 24u)));
}

// A small integer hash for the stochastic choices of the resolves.
uint hashWord(uint x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  return x ^ (x >> 16);
}
float random01(uvec2 pixel, uint seed) { return float(hashWord(pixel.x ^ hashWord(pixel.y ^ hashWord(seed))) >> 8) / 16777216.0; }

#endif  // REFLECTIONS_GLSL
