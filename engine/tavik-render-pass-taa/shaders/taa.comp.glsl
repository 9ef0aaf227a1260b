#version 460
// "taa": the current colour, undone of this frame's jitter, blended with the
// history read where the pixel was last frame (the reprojection texture's
// first two channels: that place's uv minus this pixel's), after clamping the history to
// the current 3 × 3 neighbourhood so that what moved or appeared does not
// leave trails. Without history the output is the current colour. Depth is
// not needed by this blend. Push constant 0: 1 (history in linear colour).
#include "bindless.glsl"

struct Bindings {
  Texture depth;
  Texture color;
  Texture history;
  Texture reprojection;
  RwTexture target;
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
  if (!handleIsValid(b.history.handle)) {
    textureStore(b.target, pixel, current);
    return;
  }
  vec3 low = current.rgb;
  vec3 high = current.rgb;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      const vec3 n = textureLoad(b.color, clamp(pixel + ivec2(x, y), ivec2(0), size - 1), 0).rgb;
      low = min(low, n);
      high = max(high, n);
    }
  }
  const vec2 previous = uv + textureLoad(b.reprojection, pixel, 0).xy;
  if (any(lessThan(previous, vec2(0.0))) || any(greaterThan(previous, vec2(1.0)))) {
    textureStore(b.target, pixel, current);
    return;
  }
  const vec3 history = clamp(textureSampleLevel(b.history, TAA_LINEAR_CLAMP_SAMPLER, previous, 0.0).rgb, low, high);
  textureStore(b.target, pixel, vec4(mix(history, current.rgb, kCurrentWeight), current.a));
}
