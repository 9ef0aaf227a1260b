// Joint-bilateral upsampling of the water's reflection traced at half the
// frame's resolution, its texel t traced from frame pixel 2t. A water pixel
// blends the 4 × 4 texels around it by the weights of a cubic B-spline, each
// scaled down to nothing as the surface the texel was traced from leaves the
// pixel's own: by its distance off the plane of the pixel's surface (along
// the pixel's geometric normal) over the pixel's distance from the eye, up to
// kWaterUpsamplePlaneTolerance, and by the turn of its geometric normal from
// the pixel's, up to kWaterUpsampleNormalTolerance (one minus the cosine).
//
// Open water seen at a grazing angle stays on one plane however fast its
// depth changes from row to row, so its reflection blends across the traced
// grid instead of stepping with it; water of another surface in front of it
// or behind it does not blend in. The spline's blend is smooth across the
// traced texels, where a bilinear one bends at each: resampled by a part of
// a pixel afterwards (the temporal pass undoing the frame's jitter), a
// bilinear blend of a reflection that changes from texel to texel shows the
// traced grid in 2-pixel blocks, the spline's does not. Where no texel of
// the pixel's surface is near, the one nearest the pixel's plane among those
// the spline reaches stands in alone. Traced at full resolution, a pixel
// takes its own texel.
#ifndef WATER_UPSAMPLE_GLSL
#define WATER_UPSAMPLE_GLSL

#include "water.glsl"

const float kWaterUpsamplePlaneTolerance = 0.02;
const float kWaterUpsampleNormalTolerance = 0.1;
const int kWaterUpsampleTaps = 16;

struct WaterUpsampleTaps {
  ivec2 texels[kWaterUpsampleTaps];
  float weights[kWaterUpsampleTaps];  // summing to 1
};

// The cubic B-spline's weights of the texels before, at, after and two after
// a position `f` (0 to 1) past a texel.
vec4 waterSplineWeights(float f) {
  const float g = 1.0 - f;
  return vec4(g * g * g, (3.0 * f - 6.0) * f * f + 4.0, ((-3.0 * f + 3.0) * f + 3.0) * f + 1.0, f * f * f) / 6.0;
}

// The taps of water pixel `pixel` at `surface` with geometric normal
// `geometric` over the `lowExtent` traced texels (`ratio` 1 or 2); `depth`
// and `normals` hold the water's reversed depth and octahedral geometric
// normals at full resolution.
WaterUpsampleTaps waterUpsampleTaps(CameraGpuConstants camera, Texture depth, Texture normals, uvec2 pixel,
                                    vec3 surface, vec3 geometric, uvec2 fullExtent, uvec2 lowExtent, uint ratio) {
  WaterUpsampleTaps taps;
  for (int i = 0; i < kWaterUpsampleTaps; ++i) {
    taps.texels[i] = ivec2(0);
    taps.weights[i] = 0.0;
  }
  if (ratio < 2u) {
    taps.texels[0] = ivec2(min(pixel, lowExtent - 1u));
    taps.weights[0] = 1.0;
    return taps;
  }
  const vec2 at = vec2(pixel) / float(ratio);
  const ivec2 base = ivec2(floor(at));
  const vec2 f = at - vec2(base);
  const vec4 wx = waterSplineWeights(f.x), wy = waterSplineWeights(f.y);
  const float reach = max(distance(surface, camera.position), 1e-6);
  float total = 0.0, closestGap = 1e30;
  int closest = 0;
  for (int i = 0; i < kWaterUpsampleTaps; ++i) {
    const ivec2 corner = ivec2(i & 3, i >> 2);
    const uvec2 t = uvec2(clamp(base + corner - 1, ivec2(0), ivec2(lowExtent) - 1));
    taps.texels[i] = ivec2(t);
    const float spline = wx[corner.x] * wy[corner.y];
    if (spline <= 0.0) continue;
    const uvec2 from = min(t * ratio, fullExtent - 1u);
    const float texelDepth = textureLoad(depth, ivec2(from), 0).r;
    // A texel traced from a pixel without water is never near.
    float gap = 1e30;
    float turn = 1.0;
    if (texelDepth > 0.0) {
      gap = abs(dot(worldPosition(camera, from, fullExtent, texelDepth) - surface, geometric)) / reach;
      turn = 1.0 - dot(decodeNormal(textureLoad(normals, ivec2(from), 0).xy), geometric);
    }
    if (gap < closestGap) {
      closestGap = gap;
      closest = i;
    }
    taps.weights[i] = spline * clamp(1.0 - gap / kWaterUpsamplePlaneTolerance, 0.0, 1.0) *
                      clamp(1.0 - turn / kWaterUpsampleNormalTolerance, 0.0, 1.0);
    total += taps.weights[i];
  }
  for (int i = 0; i < kWaterUpsampleTaps; ++i) {
    taps.weights[i] = total > 0.0 ? taps.weights[i] / total : (i == closest ? 1.0 : 0.0);
  }
  return taps;
}

#endif  // WATER_UPSAMPLE_GLSL
