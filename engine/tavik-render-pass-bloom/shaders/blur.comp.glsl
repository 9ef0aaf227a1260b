#version 460
// "blur": one direction of a 9-tap Gaussian (σ = 2 texels of the level) at
// one level. The source is read with linear filtering at the level's texel
// centres, so a horizontal pass that starts from the level above (twice the
// size) also averages it down. Push constants: the level's packed size, the
// source mip, 1 for vertical. Threads past the target's own extent (the grid
// rounds up, the texture down) write nothing.
#include "bindless.glsl"

struct Bindings {
  Texture source;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

#define BLOOM_LINEAR_CLAMP_SAMPLER 3u

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 size = uvec2(userData0 >> 16, userData0 & 0xFFFFu);
  const float mip = float(userData1);
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(uvec2(pixel), size)) || !tavikTexelInBounds(b.target, pixel)) return;

  const vec2 uv = (vec2(pixel) + 0.5) / vec2(size);
  const vec2 step = userData2 == 1u ? vec2(0.0, 1.0 / float(size.y)) : vec2(1.0 / float(size.x), 0.0);
  vec3 sum = vec3(0.0);
  float total = 0.0;
  for (int i = -4; i <= 4; ++i) {
    const float weight = exp(-float(i * i) / 8.0);
    sum += weight * textureSampleLevel(b.source, BLOOM_LINEAR_CLAMP_SAMPLER, uv + float(i) * step, mip).rgb;
    total += weight;
  }
  textureStore(b.target, pixel, vec4(sum / total, 1.0));
}
