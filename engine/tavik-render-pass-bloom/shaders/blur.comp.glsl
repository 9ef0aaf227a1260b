#version 460
// "blur": one direction of a 9-tap Gaussian (σ = 2 texels of the level) at
// one level. The source is read with linear filtering at the level's texel
// centres, so a horizontal pass that starts from the level above (twice the
// size) also averages it down. Taps past the level's edge read the texel
// mirrored back inside it: with the kernel symmetric, every texel then hands
// out exactly its own light and the level keeps the bright part's energy
// (read clamped, the edge texel stood in for the taps past it and the light
// of a source inside a small level that reached past the edge was lost).
// Push constants: the level's packed size, the source mip, 1 for vertical.
// Threads past the target's own extent (the grid rounds up, the texture down)
// write nothing.
#include "bindless.glsl"

struct Bindings {
  Texture source;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

#define BLOOM_LINEAR_CLAMP_SAMPLER 3u

// `index` reflected into [0, count) about the half-texel edges (-1 reads 0,
// count reads count - 1), as often as a level narrower than the kernel needs.
int mirrored(int index, int count) {
  const int period = 2 * count;
  const int m = ((index % period) + period) % period;
  return m < count ? m : period - 1 - m;
}

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 size = uvec2(userData0 >> 16, userData0 & 0xFFFFu);
  const float mip = float(userData1);
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(uvec2(pixel), size)) || !tavikTexelInBounds(b.target, pixel)) return;

  const uint axis = userData2 == 1u ? 1u : 0u;
  const int count = int(size[axis]);
  vec3 sum = vec3(0.0);
  float total = 0.0;
  for (int i = -4; i <= 4; ++i) {
    const float weight = exp(-float(i * i) / 8.0);
    ivec2 tap = pixel;
    tap[axis] = mirrored(pixel[axis] + i, count);
    const vec2 uv = (vec2(tap) + 0.5) / vec2(size);
    sum += weight * textureSampleLevel(b.source, BLOOM_LINEAR_CLAMP_SAMPLER, uv, mip).rgb;
    total += weight;
  }
  textureStore(b.target, pixel, vec4(sum / total, 1.0));
}
