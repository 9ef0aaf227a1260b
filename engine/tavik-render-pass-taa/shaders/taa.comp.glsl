#version 460
// "taa": the current colour, undone of this frame's jitter, blended with the
// history read where the pixel was last frame (the reprojection texture's
// first two channels: that place's uv minus this pixel's), after clamping the
// history to the range its neighbourhood has shown, so that what moved or
// appeared does not leave trails. Without history the output is the current
// colour. Depth is not needed by this blend. Push constant 0: 1 (history in
// linear colour).
//
// The range is the current 3 × 3 neighbourhood's, widened by the range kept
// from earlier frames. A detail narrower than a pixel (a sun fleck, sky
// through a gap in the leaves) is drawn only in the frames whose jitter puts
// a pixel centre on it, so a clamp to this frame's neighbourhood alone would
// drop it from the history in every other frame and darken the resolved
// image. The kept range shrinks back towards the current one by a share each
// frame, and is not kept where the surface moves or where what was there last
// frame moved, so real motion is clamped to this frame's neighbourhood as
// before.
#include "bindless.glsl"

struct Bindings {
  Texture depth;
  Texture color;
  Texture history;
  Texture reprojection;
  RwTexture target;
  // The kept range: rgb its lower and upper bounds; the upper one's alpha the
  // length, in pixels, of the motion of the surface it was kept at.
  Texture historyLow;
  Texture historyHigh;
  RwTexture targetLow;
  RwTexture targetHigh;
  float jitterX;
  float jitterY;
  float width;
  float height;
  float invWidth;
  float invHeight;
};
TAVIK_DECLARE_BINDINGS()

#define TAA_LINEAR_CLAMP_SAMPLER 3u
const float kCurrentWeight = 0.1;
// Of the kept range's excess over this frame's range, what the next frame
// keeps while nothing moves: a detail seen once in a few frames stays inside
// the range until the jitter draws it again.
const float kRangeKept = 0.875;

void storeResult(Bindings b, ivec2 pixel, vec4 color, vec3 low, vec3 high, float motion) {
  textureStore(b.target, pixel, color);
  textureStore(b.targetLow, pixel, vec4(low, 0.0));
  textureStore(b.targetHigh, pixel, vec4(high, motion));
}

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const ivec2 size = ivec2(b.width, b.height);
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(pixel, size))) return;
  const vec2 texelSize = vec2(b.invWidth, b.invHeight);
  const vec2 uv = (vec2(pixel) + 0.5) * texelSize;
  // The camera's offset of (x, y) pixels moves the picture by (-x, +y): clip
  // space's y points up and rows run down. The unjittered pixel centre lies there.
  const vec2 jitter = vec2(-b.jitterX, b.jitterY) * texelSize;

  const vec4 current = (b.jitterX == 0.0 && b.jitterY == 0.0)
                           ? textureLoad(b.color, pixel, 0)
                           : textureSampleLevel(b.color, TAA_LINEAR_CLAMP_SAMPLER, uv + jitter, 0.0);
  vec3 low = current.rgb;
  vec3 high = current.rgb;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      const vec3 n = textureLoad(b.color, clamp(pixel + ivec2(x, y), ivec2(0), size - 1), 0).rgb;
      low = min(low, n);
      high = max(high, n);
    }
  }
  const vec2 offset = textureLoad(b.reprojection, pixel, 0).xy;
  const float motion = length(offset * vec2(size));
  const vec2 previous = uv + offset;
  if (!handleIsValid(b.history.handle) || any(lessThan(previous, vec2(0.0))) ||
      any(greaterThan(previous, vec2(1.0)))) {
    storeResult(b, pixel, current, low, high, motion);
    return;
  }
  // A branch of its own: as a selection the loads ran for empty slots too.
  if (handleIsValid(b.historyLow.handle) && handleIsValid(b.historyHigh.handle)) {
    const vec3 keptLow = textureSampleLevel(b.historyLow, TAA_LINEAR_CLAMP_SAMPLER, previous, 0.0).rgb;
    const vec4 keptHigh = textureSampleLevel(b.historyHigh, TAA_LINEAR_CLAMP_SAMPLER, previous, 0.0);
    const float kept = kRangeKept * clamp(1.0 - motion, 0.0, 1.0) * clamp(1.0 - keptHigh.a, 0.0, 1.0);
    low = min(low, mix(low, keptLow, kept));
    high = max(high, mix(high, keptHigh.rgb, kept));
  }
  const vec3 history = clamp(textureSampleLevel(b.history, TAA_LINEAR_CLAMP_SAMPLER, previous, 0.0).rgb, low, high);
  storeResult(b, pixel, vec4(mix(history, current.rgb, kCurrentWeight), current.a), low, high, motion);
}
