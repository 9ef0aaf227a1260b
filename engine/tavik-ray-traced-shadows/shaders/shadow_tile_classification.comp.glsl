#version 460
// One group per 8 x 8 traced tile: counts the tile's lit and shadowed pixels
// into its metadata word, reprojects each pixel into last frame's filtered
// shadows and updates its visibility moments (mean, mean of squares, frames
// accumulated, at most kMaxFrames). "Reprojection Results" holds the
// temporal mean of the raw visibility and its variance; without history (the
// first frame, a pixel that comes from off screen, nothing drawn) it is this
// frame's visibility alone. The mean never takes in last frame's filtered
// shadows, so the filters' reach does not grow from frame to frame.
#include "shadow_common.glsl"

struct Bindings {
  Texture depth;
  Texture classificationInput;
  Texture filteredHistory;
  Texture hits;
  RwRawBuffer tileMeta;
  RwTexture reprojection;
  Texture previousMoments;  // absent on the first frame
  RwTexture moments;
  vec3 cameraPosition;
  uint firstFrame;
  uint traced[2];
  float inverseTraced[2];
  mat4 clipToWorld;
  mat4 reprojectionMatrix;
  mat4 inverseSecond;
  uint downscale;
  uint frameValue;
  float inverseOutput[2];
};
TAVIK_DECLARE_BINDINGS()

const float kMaxFrames = 16.0;

layout(local_size_x = 8, local_size_y = 8) in;

shared uint litCount;
shared uint shadowedCount;

void main() {
  Bindings b = loadBindings();
  uvec2 traced = gl_GlobalInvocationID.xy;
  uvec2 extent = uvec2(b.traced[0], b.traced[1]);
  if (gl_LocalInvocationIndex == 0u) {
    litCount = 0u;
    shadowedCount = 0u;
  }
  barrier();
  bool inside = all(lessThan(traced, extent));
  bool blocked = inside && shadowMaskBlocked(b.hits, traced);
  if (inside && blocked) atomicAdd(shadowedCount, 1u);
  if (inside && !blocked) atomicAdd(litCount, 1u);
  barrier();
  if (gl_LocalInvocationIndex == 0u) {
    rawStore(b.tileMeta, shadowTileIndex(traced, extent.x) * 4u, shadowTileWord(litCount, shadowedCount));
  }
  if (!inside) return;

  float visibility = blocked ? 0.0 : 1.0;
  uvec2 full = uvec2(round(vec2(1.0) / vec2(b.inverseOutput[0], b.inverseOutput[1])));
  uvec2 pixel = shadowFullPixel(traced, b.downscale, full);
  float depth = textureLoad(b.depth, ivec2(pixel), 0).r;
  vec4 previousClip = b.reprojectionMatrix * vec4(shadowPixelNdc(pixel, full), depth, 1.0);
  vec2 previousNdc = previousClip.xy / previousClip.w;
  vec2 previousUv = vec2(previousNdc.x * 0.5 + 0.5, 0.5 - previousNdc.y * 0.5);
  ivec2 previous = ivec2(floor(previousUv * vec2(extent)));
  bool history = b.firstFrame == 0u && depth > 0.0 && previousClip.w > 0.0 && all(greaterThanEqual(previous, ivec2(0))) &&
                 all(lessThan(previous, ivec2(extent)));

  vec3 moments = vec3(visibility, visibility, 1.0);
  float variance = 0.0;
  if (history) {
    // A branch of its own: as a selection the load ran for an empty slot too.
    vec3 before = vec3(0.0);
    if (handleIsValid(b.previousMoments.handle)) {
      before = textureLoad(b.previousMoments, previous, 0).xyz;
    }
    // History outside what this frame's 3 x 3 neighbourhood shows is stale (a
    // shadow moved): it is clamped to it, so a moving shadow leaves no trail
    // where it has gone.
    vec2 range = vec2(1.0, 0.0);
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        uvec2 at = uvec2(clamp(ivec2(traced) + ivec2(dx, dy), ivec2(0), ivec2(extent) - 1));
        float v = shadowMaskBlocked(b.hits, at) ? 0.0 : 1.0;
        range = vec2(min(range.x, v), max(range.y, v));
      }
    }
    before.xy = clamp(before.xy, range.xx * range.xx, range.yy * range.yy);
    before.x = clamp(before.x, range.x, range.y);
    float frames = min(before.z + 1.0, kMaxFrames);
    float alpha = 1.0 / frames;
    moments = vec3(mix(before.xy, vec2(visibility, visibility * visibility), alpha), frames);
    // The spatially filtered variance of last frame steadies this frame's.
    float filteredVariance = textureLoad(b.filteredHistory, previous, 0).y;
    variance = mix(filteredVariance, max(moments.y - moments.x * moments.x, 0.0), alpha);
  }
  textureStore(b.moments, ivec2(traced), vec4(moments, 0.0));
  textureStore(b.reprojection, ivec2(traced), vec4(moments.x, variance, 0.0, 0.0));
}
