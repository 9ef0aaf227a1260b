#version 460
// One thread: the cascades' splits and square light-space windows from the
// bounds, their depth axis across the whole scene's box (a caster outside the
// view still shades what is seen), and the matrices the raster passes use.
#include "bindless.glsl"
#include "shadow_common.glsl"

struct Bindings {
  CameraRecord camera;
  float splitBlend;
  float nearPlane;
  float maxDistance;
  // Plain arrays: vectors here would straddle 16-byte boundaries.
  uint nearResolution[2];
  uint farResolution[2];
  uint zero[4];
  float sceneMin[3];
  uint zeroAfterMin;
  float sceneMax[3];
  uint zeroAfterMax;
  RawBuffer sun;
  uint skyRest[5];
  RwRawBuffer bounds;
  RwRawBuffer cascades;
  RwRawBuffer worldToClip[4];
};
TAVIK_DECLARE_BINDINGS()

// Texels kept free around the receivers for the filter and the normal offset.
#define MARGIN_TEXELS 8.0

void storeFloat(RwRawBuffer target, uint word, float value) { rawStore(target, word * 4u, floatBitsToUint(value)); }

layout(local_size_x = 1) in;
void main() {
  Bindings b = loadBindings();
  float nearest = fromOrderedBits(rawLoad(b.bounds, 0u));
  float farthest = fromOrderedBits(rawLoad(b.bounds, 4u));
  bool visible = nearest <= farthest;
  vec3 towardsSun = normalize(vec3(uintBitsToFloat(rawLoad(b.sun, 4u)), uintBitsToFloat(rawLoad(b.sun, 8u)),
                                   uintBitsToFloat(rawLoad(b.sun, 12u))));
  mat3 basis = sunBasis(towardsSun);
  // The basis's rows (a GLSL matrix indexes columns).
  vec3 right = vec3(basis[0][0], basis[1][0], basis[2][0]);
  vec3 up = vec3(basis[0][1], basis[1][1], basis[2][1]);

  float depthMin = 3.4e38;
  float depthMax = -3.4e38;
  for (uint i = 0u; i < 8u; ++i) {
    vec3 corner = vec3((i & 1u) != 0u ? b.sceneMax[0] : b.sceneMin[0], (i & 2u) != 0u ? b.sceneMax[1] : b.sceneMin[1],
                       (i & 4u) != 0u ? b.sceneMax[2] : b.sceneMin[2]);
    float d = dot(corner, towardsSun);
    depthMin = min(depthMin, d);
    depthMax = max(depthMax, d);
  }
  float pad = max(1e-3, (depthMax - depthMin) * 0.01);
  depthMin -= pad;
  depthMax += pad;
  float depthRange = depthMax - depthMin;

  for (uint c = 0u; c < CASCADE_COUNT; ++c) {
    float split = visible ? cascadeSplit(c + 1u, nearest, farthest, b.nearPlane, b.maxDistance, b.splitBlend) : 0.0;
    uvec2 resolution = c + 1u < CASCADE_COUNT ? uvec2(b.nearResolution[0], b.nearResolution[1])
                                              : uvec2(b.farResolution[0], b.farResolution[1]);
    uint word = 2u + c * 4u;
    vec2 lo = vec2(fromOrderedBits(rawLoad(b.bounds, word * 4u)), fromOrderedBits(rawLoad(b.bounds, word * 4u + 8u)));
    vec2 hi = vec2(fromOrderedBits(rawLoad(b.bounds, word * 4u + 4u)),
                   fromOrderedBits(rawLoad(b.bounds, word * 4u + 12u)));
    if (!(lo.x <= hi.x)) {  // no receiver in this cascade: a small window nobody samples
      lo = vec2(0.0);
      hi = vec2(1.0);
    }
    vec2 centre = (lo + hi) * 0.5;
    float texels = float(max(min(resolution.x, resolution.y), 1u));
    float half_ = max(max(hi.x - lo.x, hi.y - lo.y) * 0.5, 1e-3);
    half_ *= texels / max(texels - 2.0 * MARGIN_TEXELS, 1.0);
    mat4 m = mat4(vec4(right.x / half_, up.x / half_, towardsSun.x / depthRange, 0.0),
                  vec4(right.y / half_, up.y / half_, towardsSun.y / depthRange, 0.0),
                  vec4(right.z / half_, up.z / half_, towardsSun.z / depthRange, 0.0),
                  vec4(-centre.x / half_, -centre.y / half_, -depthMin / depthRange, 1.0));
    for (uint col = 0u; col < 4u; ++col) {
      for (uint row = 0u; row < 4u; ++row) {
        storeFloat(b.cascades, c * 16u + col * 4u + row, m[col][row]);
        storeFloat(b.worldToClip[c], col * 4u + row, m[col][row]);
      }
    }
    storeFloat(b.cascades, CASCADE_SPLITS_WORD + c, split);
    storeFloat(b.cascades, CASCADE_TEXEL_WORD + c, 2.0 * half_ / texels);
  }
  for (uint i = 0u; i < 3u; ++i) storeFloat(b.cascades, CASCADE_SUN_WORD + i, towardsSun[i]);
  storeFloat(b.cascades, CASCADE_DEPTH_RANGE_WORD, depthRange);
}
