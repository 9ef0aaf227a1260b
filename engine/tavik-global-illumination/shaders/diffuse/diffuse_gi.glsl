// What the diffuse GI kernels share: the encodings of their textures and
// buffers, the world position of a pixel from its reversed depth, the sky,
// and the sampling of diffuse directions.
//
// Each trace pixel carries one cosine-weighted sample of the light arriving
// at its surface: L cos / pdf = pi L, so a pixel's irradiance estimate is pi
// times the radiance its ray brings back. A reservoir holds an estimate and
// the count of samples behind it; the temporal and spatial passes merge
// reservoirs of the same surface.
#ifndef DIFFUSE_GI_GLSL
#define DIFFUSE_GI_GLSL

#include "bindless.glsl"
#include "sun_disk.glsl"

const float kPi = 3.14159265358979;
// Rays start this far off the surface along its normal.
const float kRayOffset = 1e-3;
const float kRayMaxT = 10000.0;
// The direction word of a ray buffer entry whose pixel sees no surface.
const uint kNoRay = 0xFFFFFFFFu;

layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform uimage2D giUintImages[];
layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLED_IMAGES_BINDING) uniform textureCube giCubeTextures[];

void storeUint(RwTexture tex, ivec2 texel, uvec4 value) {
  imageStore(giUintImages[nonuniformEXT(handleIndex(tex.handle))], texel, value);
}
uvec4 loadUint(Texture tex, ivec2 texel) { return textureLoadUint(tex, texel, 0); }

float loadFloat(RawBuffer raw, uint word) { return uintBitsToFloat(rawLoad(raw, word * 4u)); }
float loadFloat(RwRawBuffer raw, uint word) { return uintBitsToFloat(rawLoad(raw, word * 4u)); }
void storeFloat(RwRawBuffer raw, uint word, float value) { rawStore(raw, word * 4u, floatBitsToUint(value)); }

// A matrix of 16 floats, column after column; bindings keep matrices as
// arrays where their offsets are not multiples of 16.
mat4 matrixOf(float m[16]) {
  return mat4(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]);
}

// Unit vector to the octahedron's square [-1, 1]², and back.
vec2 octEncode(vec3 n) {
  n /= abs(n.x) + abs(n.y) + abs(n.z);
  vec2 folded = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
  return n.z >= 0.0 ? n.xy : folded;
}
vec3 octDecode(vec2 e) {
  vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
  if (n.z < 0.0) n.xy = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
  return normalize(n);
}

// The world position of pixel `pixel`'s centre at reversed depth `depth`; row 0 is the top of the image.
vec3 worldPosition(mat4 clipToWorld, uvec2 pixel, uvec2 extent, float depth) {
  vec2 uv = (vec2(pixel) + 0.5) / vec2(extent);
  vec4 p = clipToWorld * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
  return p.xyz / p.w;
}

// The six slots of the sky, in its binding order.
struct SkySlots {
  RawBuffer diskConstants;
  Texture cubemap;
  uint atmosphereConstants;
  uint luts[3];
};
const uint kLinearClampSampler = 3u;
// The sky's radiance towards `direction`: its cubemap, black while it has none.
vec3 skyRadiance(SkySlots sky, vec3 direction) {
  if (!handleIsValid(sky.cubemap.handle)) return vec3(0.0);
  return textureLod(samplerCube(giCubeTextures[nonuniformEXT(handleIndex(sky.cubemap.handle))],
                                tavik_samplers[kLinearClampSampler]),
                    direction, 0.0)
      .rgb;
}
// The sky towards `direction` less the sun's disk, for rays whose light from
// the sun comes by shadow rays or by the direct lighting (sun_disk.glsl).
vec3 skyRadianceBesideSun(SkySlots sky, vec3 direction) {
  if (!handleIsValid(sky.cubemap.handle)) return vec3(0.0);
  const uint faceSize = uint(textureSize(samplerCube(giCubeTextures[nonuniformEXT(handleIndex(sky.cubemap.handle))],
                                                     tavik_samplers[kLinearClampSampler]),
                                         0)
                                 .x);
  return inSunDisk(sky.diskConstants, direction, faceSize) ? vec3(0.0) : skyRadiance(sky, direction);
}

// The sun of the sky's disk record: the direction towards it and its radiance.
vec3 sunDirection(SkySlots sky) {
  return uintBitsToFloat(
      uvec3(rawLoad(sky.diskConstants, 4u), rawLoad(sky.diskConstants, 8u), rawLoad(sky.diskConstants, 12u)));
}
vec3 sunColor(SkySlots sky) {
  return uintBitsToFloat(
      uvec3(rawLoad(sky.diskConstants, 16u), rawLoad(sky.diskConstants, 20u), rawLoad(sky.diskConstants, 24u)));
}

// PCG hash; a pixel's random numbers come from its index and the frame.
uint pcg(uint v) {
  uint state = v * 747796405u + 2891336453u;
  uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
  return (word >> 22u) ^ word;
}
vec2 random2(uint pixelIndex, uint frame) {
  uint a = pcg(pixelIndex ^ pcg(frame));
  uint b = pcg(a);
  return vec2(a >> 8, b >> 8) / 16777216.0;
}
// Cosine-weighted about `n`.
vec3 cosineDirection(vec3 n, vec2 u) {
  float r = sqrt(u.x);
  float phi = 2.0 * kPi * u.y;
  vec3 t = abs(n.y) < 0.999 ? normalize(cross(n, vec3(0, 1, 0))) : normalize(cross(n, vec3(1, 0, 0)));
  vec3 bt = cross(n, t);
  return normalize(t * (r * cos(phi)) + bt * (r * sin(phi)) + n * sqrt(max(0.0, 1.0 - u.x)));
}

// A reservoir of one sample: its irradiance estimate in three halves and its count.
uvec2 packReservoir(vec3 irradiance, float count) {
  return uvec2(packHalf2x16(irradiance.rg), packHalf2x16(vec2(irradiance.b, count)));
}
vec3 reservoirIrradiance(uvec2 packed) {
  return vec3(unpackHalf2x16(packed.x), unpackHalf2x16(packed.y).x);
}
float reservoirCount(uvec2 packed) { return unpackHalf2x16(packed.y).y; }

// A diffuse sample in one word: its ray's direction (octahedral, 11 bits a
// coordinate) and what the ray met, in the top 10 bits: its hit distance (a
// half float's bits without the sign and the five lowest), or a miss, or no
// ray at all. The validation traces a reservoir's sample again from it.
const uint kSampleMiss = 0x3FFu;
const uint kSampleNone = 0x3FEu;
// The largest finite half's code.
const uint kSampleFarthest = 0x3DFu;
uint packSample(vec3 direction, float distance) {
  uvec2 e = uvec2(round(clamp(octEncode(direction) * 0.5 + 0.5, 0.0, 1.0) * 2047.0));
  uint code = distance < 0.0 ? kSampleMiss : min((packHalf2x16(vec2(distance, 0.0)) + 16u) >> 5, kSampleFarthest);
  return e.x | (e.y << 11) | (code << 22);
}
uint noSample() { return kSampleNone << 22; }
bool sampleHasRay(uint s) { return (s >> 22) != kSampleNone; }
bool sampleMissed(uint s) { return (s >> 22) == kSampleMiss; }
vec3 sampleDirection(uint s) { return octDecode(vec2(s & 2047u, (s >> 11) & 2047u) / 2047.0 * 2.0 - 1.0); }
float sampleDistance(uint s) { return unpackHalf2x16((s >> 22) << 5).x; }

// The count a validated reservoir carries when its sample was found stale.
const float kDroppedCount = -1.0;

// Shared-exponent RGB in one word (9-bit mantissas, 5-bit exponent).
uint packRgb9e5(vec3 rgb) {
  const float kMax = 65408.0;
  rgb = clamp(rgb, 0.0, kMax);
  float maxc = max(rgb.r, max(rgb.g, rgb.b));
  int exponent = max(-16, int(floor(log2(max(maxc, 1e-30))))) + 1 + 15;
  float scale = exp2(float(exponent - 15 - 9));
  if (int(floor(maxc / scale + 0.5)) == 512) {
    exponent += 1;
    scale *= 2.0;
  }
  uvec3 m = uvec3(floor(rgb / scale + 0.5));
  return m.r | (m.g << 9) | (m.b << 18) | (uint(exponent) << 27);
}
vec3 unpackRgb9e5(uint v) {
  float scale = exp2(float(int(v >> 27) - 15 - 9));
  return vec3(v & 511u, (v >> 9) & 511u, (v >> 18) & 511u) * scale;
}

#endif  // DIFFUSE_GI_GLSL
