// Joint-bilateral upsampling of an image traced at 1 / `ratio` of the
// frame's resolution, its texel t standing for frame pixel t * ratio. A frame
// pixel blends the four texels around it by bilinear weights, each scaled
// down to nothing as the reversed depth of the pixel it stands for leaves the
// pixel's own by kUpsampleDepthTolerance of its distance: the texel grid
// shows no blocks and light does not cross a depth edge. Where no texel of
// the same surface is near, the one closest in depth among those the bilinear
// weights reach stands in alone.
#ifndef DEPTH_AWARE_UPSAMPLE_GLSL
#define DEPTH_AWARE_UPSAMPLE_GLSL

#include "bindless.glsl"

const float kUpsampleDepthTolerance = 0.1;

struct UpsampleTaps {
  ivec2 texels[4];
  float weights[4];  // summing to 1
};

// The taps of frame pixel `pixel` of reversed depth `pixelDepth` (> 0) over
// the `lowExtent` texels; `depth` holds the frame's reversed depths.
UpsampleTaps depthAwareTaps(Texture depth, uvec2 pixel, float pixelDepth, uvec2 fullExtent, uvec2 lowExtent,
                            uint ratio) {
  const vec2 at = vec2(pixel) / float(ratio);
  const ivec2 base = ivec2(floor(at));
  const vec2 f = at - vec2(base);
  UpsampleTaps taps;
  float total = 0.0, closestGap = 1e30;
  int closest = 0;
  for (int i = 0; i < 4; ++i) {
    const ivec2 corner = ivec2(i & 1, i >> 1);
    const uvec2 t = min(uvec2(base + corner), lowExtent - 1u);
    taps.texels[i] = ivec2(t);
    taps.weights[i] = 0.0;
    const float bilinear = (corner.x == 1 ? f.x : 1.0 - f.x) * (corner.y == 1 ? f.y : 1.0 - f.y);
    if (bilinear <= 0.0) continue;
    const float texelDepth = textureLoad(depth, ivec2(min(t * ratio, fullExtent - 1u)), 0).r;
    // Reversed depth is inversely proportional to distance.
    const float gap = texelDepth > 0.0 ? abs(pixelDepth / texelDepth - 1.0) : 1e30;
    if (gap < closestGap) {
      closestGap = gap;
      closest = i;
    }
    taps.weights[i] = bilinear * clamp(1.0 - gap / kUpsampleDepthTolerance, 0.0, 1.0);
    total += taps.weights[i];
  }
  for (int i = 0; i < 4; ++i) taps.weights[i] = total > 0.0 ? taps.weights[i] / total : (i == closest ? 1.0 : 0.0);
  return taps;
}

#endif  // DEPTH_AWARE_UPSAMPLE_GLSL
