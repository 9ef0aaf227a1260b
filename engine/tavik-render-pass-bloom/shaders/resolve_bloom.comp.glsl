#version 460
// "resolve_bloom": a lens's scatter of the bright part. Each pixel gives away
// a share of its own bright part (the luminance pass's curve, with the set's
// maximum luminance and threshold) and receives that share of a weighted mean
// of all blur levels, each finer level weighing twice the next coarser one (a
// bright core around the source and a faint wide skirt; an even mean gave most
// of the share to the coarsest levels and left no glow to see around a
// window). Each level is read with linear filtering at the pixel's position in
// the levels' view: offset + uv * scale (0 and 1 for the frame's own levels,
// another frame's rectangle for a zoomed view of it). The share is the
// strength times the lens's scatter (`scatter`, a few percent), at most all of
// it. The blur keeps the bright part's energy, so the frame's light is moved,
// not added: a resolve that added the levels on top of the colour brought the
// bright part's light in a second time, and lit windows and lamps (luminance
// 10-20) raised a whole town square by as much as its road's own light. Push
// constants: packed size, strength, level count, the offset's x and y, the
// scale.
#include "bindless.glsl"
#include "bloom_bright_part.glsl"

struct Bindings {
  Texture color;
  Texture blurred;
  RwTexture target;
  float maxLuminance;
  float threshold;
  float scatter;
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
  float total = 0.0;
  for (uint level = 0u; level < levels; ++level) {
    const float weight = exp2(-float(level));
    bloom += weight * textureSampleLevel(b.blurred, BLOOM_LINEAR_CLAMP_SAMPLER, uv, float(level)).rgb;
    total += weight;
  }
  bloom /= max(total, 1.0);
  const vec4 color = textureLoad(b.color, pixel, 0);
  const float share = clamp(strength * b.scatter, 0.0, 1.0);
  const vec3 kept = color.rgb - share * bloomBrightPart(color.rgb, b.maxLuminance, b.threshold);
  textureStore(b.target, pixel, vec4(kept + share * bloom, color.a));
}
