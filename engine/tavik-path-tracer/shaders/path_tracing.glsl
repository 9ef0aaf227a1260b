// What the wavefront kernels and the ray-tracing-pipeline tracer share, so
// that both trace the same paths from the same random streams: the random
// dimensions, the packings, the sky's image and the bases the vertices
// sample about (path_tracing_surface.glsl scatters at them). Random
// dimensions: 0 and 1 the camera ray's sub-pixel position (sample = frame
// counter); bounce b uses 2 + 3b (two for the direction, one for Russian
// roulette), with sample = frame counter × samples per pixel + the frame's
// sample index.
#ifndef PATH_TRACING_GLSL
#define PATH_TRACING_GLSL

#include "bindless.glsl"
#include "pcg_hash.glsl"
#include "sun_disk.glsl"

const float kPi = 3.14159265358979;
// The part of a hit on a node without a part offset: no material, no triangle.
const uint kNoPart = 0xFFFFFFFFu;
const float kRayMaxDistance = 1.0e30;
// Continuation and shadow rays start this far off their surface.
const float kSurfaceOffset = 1.0e-3;
const uint kAlphaTestingFlag = 1u;
const uint kPrimaryAlphaTestingOnlyFlag = 2u;
const uint kRussianRouletteFlag = 8u;
// Cut-out texels one ray passes through before it takes the next hit as it
// is, and how far past each it goes on.
const uint kMaxCutOutHits = 16u;
const float kCutOutStep = 1.0e-4;

// Whether a ray of bounce `bounce` (0 the camera's; shadow rays take their
// path vertex's bounce) sees through the cut-out texels of its surfaces.
bool alphaTestedRay(uint flags, uint bounce) {
  if ((flags & kAlphaTestingFlag) == 0u) return false;
  return (flags & kPrimaryAlphaTestingOnlyFlag) == 0u || bounce == 0u;
}

vec3 loadVec3(RwRawBuffer raw, uint at) {
  return uintBitsToFloat(uvec3(rawLoad(raw, at), rawLoad(raw, at + 4u), rawLoad(raw, at + 8u)));
}
vec3 loadVec3(RawBuffer raw, uint at) {
  return uintBitsToFloat(uvec3(rawLoad(raw, at), rawLoad(raw, at + 4u), rawLoad(raw, at + 8u)));
}

// Non-negative colours in one word: 9-bit mantissas over a shared exponent
// (bias 15), rounded to nearest so that repeated packing does not drift.
uint packRgb9e5(vec3 rgb) {
  const float kMax = 65408.0;
  const vec3 c = clamp(rgb, vec3(0.0), vec3(kMax));
  const float m = max(c.r, max(c.g, c.b));
  if (m <= 0.0) return 0u;
  int e = max(-16, int(floor(log2(m)))) + 1;
  float scale = exp2(float(e - 9));
  if (uint(floor(m / scale + 0.5)) >= 512u) {
    e += 1;
    scale *= 2.0;
  }
  const uvec3 q = min(uvec3(floor(c / scale + 0.5)), uvec3(511u));
  return q.r | (q.g << 9u) | (q.b << 18u) | (uint(e + 15) << 27u);
}
vec3 unpackRgb9e5(uint word) {
  const float scale = exp2(float(word >> 27u) - 24.0);
  return vec3(float(word & 0x1FFu), float((word >> 9u) & 0x1FFu), float((word >> 18u) & 0x1FFu)) * scale;
}

uint bounceDimension(uint bounce) { return 2u + 3u * bounce; }

// The camera ray's position inside its pixel.
vec2 cameraJitter(uint pixel, uint frameCounter) {
  return vec2(pcgRandom(pixel, frameCounter, 0u), pcgRandom(pixel, frameCounter, 1u));
}

// The sky's slots as `Sky::bind_resources` binds them.
struct SkySlots {
  RawBuffer diskConstants;
  Texture cubemap;
  uint atmosphereConstants;
  uint luts[3];
};

layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLED_IMAGES_BINDING) uniform textureCube pathTracingCubeTextures[];
const uint kLinearClampSampler = 3u;

// Black without a sky cubemap.
vec3 skyRadiance(SkySlots sky, vec3 direction) {
  if (!handleIsValid(sky.cubemap.handle)) return vec3(0.0);
  return textureLod(samplerCube(pathTracingCubeTextures[nonuniformEXT(handleIndex(sky.cubemap.handle))],
                                tavik_samplers[kLinearClampSampler]),
                    direction, 0.0)
      .rgb;
}

// An orthonormal basis about the unit vector n (Duff et al.).
mat3 basisAbout(vec3 n) {
  const float s = n.z >= 0.0 ? 1.0 : -1.0;
  const float a = -1.0 / (s + n.z);
  const float d = n.x * n.y * a;
  return mat3(vec3(1.0 + s * n.x * n.x * a, s * d, -s * n.x), vec3(d, s + n.y * n.y * a, -n.y), n);
}

#endif  // PATH_TRACING_GLSL
