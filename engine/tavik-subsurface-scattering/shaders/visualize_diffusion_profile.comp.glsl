#version 460
// The editor's picture of a diffusion profile: each channel's profile at the
// texel's distance from the centre, the image's half side spanning 3 kernel
// units, divided by the channel's value at the centre so its peak is 1.
#include "bindless.glsl"

struct Bindings {
  RawBuffer constants;  // size, then the seven profile floats
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

const float kTwoPi = 6.2831855;
const float kRange = 3.0;

float gaussian(float r, float sigma) { return exp(-(r * r) / (2.0 * sigma * sigma)) / (kTwoPi * sigma * sigma); }

float profile(float r, float wide, float narrow, float strength) {
  return (1.0 - strength) * gaussian(r, wide) + strength * gaussian(r, narrow * wide);
}

void main() {
  Bindings b = loadBindings();
  uint size = rawLoad(b.constants, 0u);
  uvec2 texel = gl_GlobalInvocationID.xy;
  if (texel.x >= size || texel.y >= size) return;
  float wide[3];
  float strength[3];
  for (uint c = 0u; c < 3u; ++c) {
    wide[c] = uintBitsToFloat(rawLoad(b.constants, 4u + c * 4u));
    strength[c] = uintBitsToFloat(rawLoad(b.constants, 20u + c * 4u));
  }
  float narrow = uintBitsToFloat(rawLoad(b.constants, 16u));
  vec2 offset = (vec2(texel) + 0.5 - 0.5 * float(size)) / (0.5 * float(size)) * kRange;
  float r = length(offset);
  vec3 colour;
  for (uint c = 0u; c < 3u; ++c) {
    float peak = profile(0.0, wide[c], narrow, strength[c]);
    colour[c] = peak > 0.0 ? clamp(profile(r, wide[c], narrow, strength[c]) / peak, 0.0, 1.0) : 0.0;
  }
  textureStore(b.target, ivec2(texel), vec4(colour, 1.0));
}
