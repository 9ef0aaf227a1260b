#version 460
// "resolve_bloom": the colour plus the strength times the mean of all blur
// levels, each read with linear filtering at the pixel's position in the
// levels' view: offset + uv * scale (0 and 1 for the frame's own levels,
// another frame's rectangle for a zoomed view of it). Push constants: packed
// size, strength, level count, the offset's x and y, the scale.
#include "bindless.glsl"

struct Bindings {
  Texture color;
  Texture blurred;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

#define BLOOM_LINEAR_CLAMP_SAMPLER 3u

layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 size = uvec2(userData0 >> 16, userData0 & 0xFFFFu);
  const float strength = uintBitsToFloat(userData1);
  const uint levels = userData2;
  const vec2 offset = vec2(uintBitsToFloat(userData3), uintBitsToFloat(userData4));
  const float scale = uintBitsToFloat(userData5);
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(uvec2(pixel), size))) return;

  const vec2 uv = offset + (vec2(pixel) + 0.5) / vec2(size) * scale;
  vec3 bloom = vec3(0.0);
  for (uint level = 0u; level < levels; ++level) {
    bloom += textureSampleLevel(b.blurred, BLOOM_LINEAR_CLAMP_SAMPLER, uv, float(level)).rgb;
  }
  const vec4 color = textureLoad(b.color, pixel, 0);
  textureStore(b.target, pixel, vec4(color.rgb + strength * bloom / float(max(levels, 1u)), color.a));
}
