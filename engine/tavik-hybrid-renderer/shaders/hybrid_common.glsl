// What the hybrid frame's passes share: the camera record and the head of
// their constant blocks, the sky's slots, pixel and depth conversions, the
// visibility buffer's coverage, and the clean-up that keeps a written colour
// finite and non-negative.
#ifndef HYBRID_COMMON_GLSL
#define HYBRID_COMMON_GLSL

#include "bindless.glsl"
#include "gbuffer_common.glsl"
#include "vbuffer_layout.glsl"

// The 528-byte GPU camera record, in the camera's order.
struct HybridCamera {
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

// The head of the lighting and compositing blocks (572 bytes), written out in
// each block: a nested record would be padded to 576 bytes.
#define HYBRID_FRAME_FIELDS \
  HybridCamera camera;      \
  float frustum[9];         \
  uint width;               \
  uint height;

struct HybridFrameConstants {
  HYBRID_FRAME_FIELDS
};

// The sky's six slots, in its binding order.
struct HybridSkySlots {
  RawBuffer diskConstants;
  Texture cubemap;
  uint atmosphereConstants;
  uint luts[3];
};

const uint kHybridLinearClampSampler = 3u;

// A pass's constant block is one record in its own buffer:
// `HYBRID_DECLARE_CONSTANTS(Type)` gives `Type loadConstants_Type(ArrayBuffer)`.
#define HYBRID_DECLARE_CONSTANTS(Type)                                                                      \
  layout(set = TAVIK_BUFFER_SET, binding = TAVIK_STORAGE_BUFFERS_BINDING, scalar) readonly buffer         \
      HybridConstants_##Type {                                                                              \
    Type value;                                                                                             \
  } hybridConstants_##Type[];                                                                               \
  Type loadConstants_##Type(ArrayBuffer block) {                                                            \
    return hybridConstants_##Type[nonuniformEXT(handleIndex(block.handle))].value;                          \
  }

layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLED_IMAGES_BINDING) uniform textureCube hybridCubeTextures[];

// The clip-space position of a pixel's centre; row 0 is the top of the image.
vec2 hybridPixelNdc(uvec2 pixel, uvec2 extent) {
  vec2 uv = (vec2(pixel) + 0.5) / vec2(extent);
  return vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
}

vec3 hybridWorldPosition(HybridCamera camera, uvec2 pixel, uvec2 extent, float depth) {
  vec4 p = camera.clipToWorld * vec4(hybridPixelNdc(pixel, extent), depth, 1.0);
  return p.xyz / p.w;
}

// The sun of the sky's disk record: the direction towards it and its radiance.
vec3 hybridSunDirection(HybridSkySlots sky) {
  return normalize(uintBitsToFloat(uvec3(rawLoad(sky.diskConstants, 4u), rawLoad(sky.diskConstants, 8u),
                                         rawLoad(sky.diskConstants, 12u))));
}
vec3 hybridSunColor(HybridSkySlots sky) {
  return uintBitsToFloat(uvec3(rawLoad(sky.diskConstants, 16u), rawLoad(sky.diskConstants, 20u),
                               rawLoad(sky.diskConstants, 24u)));
}

// The sky's radiance towards `direction`: its cubemap, black while it has none.
vec3 hybridSkyRadiance(HybridSkySlots sky, vec3 direction) {
  if (!handleIsValid(sky.cubemap.handle)) return vec3(0.0);
  return textureLod(samplerCube(hybridCubeTextures[nonuniformEXT(handleIndex(sky.cubemap.handle))],
                                tavik_samplers[kHybridLinearClampSampler]),
                    direction, 0.0)
      .rgb;
}

// The surface under the pixel: whether one covers it, from the whole
// visibility word (a mesh part's triangle 0 has its first channel 0 and is
// covered all the same), and its node, global mesh part and triangle.
VbufferTexel hybridSurfaceTexel(Texture visibility, ivec2 texel) {
  return vbuffer_decode(textureLoadUint(visibility, texel, 0));
}

// An absent input reads as `fallback`. The handle is tested in a branch of its
// own: as a selection the load was seen to run for an empty slot too, reading
// a descriptor past the table.
vec4 hybridLoadOr(Texture texture, ivec2 texel, vec4 fallback) {
  if (!handleIsValid(texture.handle)) return fallback;
  return textureLoad(texture, texel, 0);
}

// The targets hold unsigned floats: a NaN, an infinity or a negative
// component from any input becomes 0 rather than spreading through TAA.
vec3 hybridCleanColor(vec3 c) {
  bvec3 bad = bvec3(isnan(c.x) || isinf(c.x) || c.x < 0.0, isnan(c.y) || isinf(c.y) || c.y < 0.0,
                    isnan(c.z) || isinf(c.z) || c.z < 0.0);
  return mix(c, vec3(0.0), bad);
}

#endif  // HYBRID_COMMON_GLSL
