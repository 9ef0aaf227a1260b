// What the water kernels share: the camera record, the octahedral normal
// encoding of the normal textures, the world position of a pixel from its
// reversed depth, and the sky seen in a direction.
#ifndef WATER_GLSL
#define WATER_GLSL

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

// The six slots of the sky, in its binding order.
struct SkySlots {
  RawBuffer diskConstants;
  Texture cubemap;
  uint atmosphereConstants;
  uint luts[3];
};

// Linear filtering, clamped at the edges.
const uint kLinearClampSampler = 3u;

layout(set = TAVIK_TEXTURE_SET, binding = TAVIK_SAMPLED_IMAGES_BINDING) uniform textureCube waterCubeTextures[];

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

// The clip-space position of pixel `pixel`'s centre at `depth`; row 0 is the top of the image.
vec2 pixelNdc(uvec2 pixel, uvec2 extent) {
  vec2 uv = (vec2(pixel) + 0.5) / vec2(extent);
  return vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
}
vec3 worldPosition(CameraRecord camera, uvec2 pixel, uvec2 extent, float depth) {
  vec4 p = camera.clipToWorld * vec4(pixelNdc(pixel, extent), depth, 1.0);
  return p.xyz / p.w;
}

// The sky's radiance towards `direction`: its cubemap, black while it has none.
vec3 skyRadiance(SkySlots sky, vec3 direction) {
  if (!handleIsValid(sky.cubemap.handle)) return vec3(0.0);
  return textureLod(samplerCube(waterCubeTextures[nonuniformEXT(handleIndex(sky.cubemap.handle))],
                                tavik_samplers[kLinearClampSampler]),
                    direction, 0.0)
      .rgb;
}

#endif  // WATER_GLSL
