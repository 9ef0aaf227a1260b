// What the shadow kernels share: the camera record, pixel and depth
// conversions, the octahedral normal, the hit mask's bit layout (one R32Uint
// texel per 8 x 4 traced pixels, bit (y % 4) * 8 + x % 8 set where the sun is
// blocked) and the tile metadata word (the counts of an 8 x 8 traced tile's
// pixels whose accumulated visibility is lit, shadowed and in between).
#ifndef SHADOW_COMMON_GLSL
#define SHADOW_COMMON_GLSL

#include "bindless.glsl"

// The 528-byte GPU camera record, as words: eight column-major matrices
// (clip to view, view to clip, world to view, view to world, world to clip,
// clip to world, then the two without jitter), the position and a zero.
// Words, because a matrix member may fall off the 16-byte alignment the
// validator asks of it in a binding record.
#define SHADOW_CAMERA_WORDS 132
#define SHADOW_CAMERA_CLIP_TO_WORLD 80

// The matrix at word `at` (a constant) of a camera record `camera`.
#define SHADOW_CAMERA_MATRIX(camera, at)                                                                          \
  mat4(camera[at + 0], camera[at + 1], camera[at + 2], camera[at + 3], camera[at + 4], camera[at + 5], camera[at + 6], \
       camera[at + 7], camera[at + 8], camera[at + 9], camera[at + 10], camera[at + 11], camera[at + 12],             \
       camera[at + 13], camera[at + 14], camera[at + 15])

// The sky's six slots, in its binding order.
struct ShadowSkySlots {
  RawBuffer diskConstants;
  Texture cubemap;
  uint atmosphereConstants;
  uint luts[3];
};

// Towards the sun, from the sky's disk record.
vec3 shadowDiskSunDirection(RawBuffer diskConstants) {
  return normalize(
      uintBitsToFloat(uvec3(rawLoad(diskConstants, 4u), rawLoad(diskConstants, 8u), rawLoad(diskConstants, 12u))));
}
vec3 shadowSunDirection(ShadowSkySlots sky) { return shadowDiskSunDirection(sky.diskConstants); }

// The clip-space position of a pixel's centre; row 0 is the top of the image.
vec2 shadowPixelNdc(uvec2 pixel, uvec2 extent) {
  vec2 uv = (vec2(pixel) + 0.5) / vec2(extent);
  return vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
}
vec3 shadowWorldPosition(mat4 clipToWorld, uvec2 pixel, uvec2 extent, float depth) {
  vec4 p = clipToWorld * vec4(shadowPixelNdc(pixel, extent), depth, 1.0);
  return p.xyz / p.w;
}

vec3 shadowOctDecode(vec2 e) {
  vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
  if (n.z < 0.0) n.xy = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
  return normalize(n);
}

// The full-resolution pixel a traced pixel stands for.
uvec2 shadowFullPixel(uvec2 traced, uint downscale, uvec2 full) { return min(traced * downscale, full - 1u); }

// The mask as an unsigned-integer image, for its whole-texel stores and its
// per-bit atomics.
layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING, r32ui) uniform uimage2D shadowMaskImages[];
#define SHADOW_MASK_IMAGE(tex) shadowMaskImages[nonuniformEXT(handleIndex((tex).handle))]

ivec2 shadowMaskTexel(uvec2 traced) { return ivec2(traced.x / 8u, traced.y / 4u); }
uint shadowMaskBit(uvec2 traced) { return 1u << ((traced.y % 4u) * 8u + traced.x % 8u); }
bool shadowMaskBlocked(Texture mask, uvec2 traced) {
  return (textureLoadUint(mask, shadowMaskTexel(traced), 0).x & shadowMaskBit(traced)) != 0u;
}

uint shadowTileIndex(uvec2 traced, uint tracedWidth) { return (traced.y / 8u) * ((tracedWidth + 7u) / 8u) + traced.x / 8u; }
uint shadowTileWord(uint lit, uint shadowed, uint partial) { return lit | (shadowed << 8u) | (partial << 16u); }
uint shadowTileLit(uint word) { return word & 0xFFu; }
uint shadowTileShadowed(uint word) { return (word >> 8u) & 0xFFu; }
uint shadowTilePartial(uint word) { return (word >> 16u) & 0xFFu; }
// A tile whose pixels are all lit, or all shadowed, takes that value whole.
bool shadowTileUniform(uint word) {
  return shadowTilePartial(word) == 0u && (shadowTileLit(word) == 0u || shadowTileShadowed(word) == 0u);
}

#endif  // SHADOW_COMMON_GLSL
