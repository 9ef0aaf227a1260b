#version 460
// FLIP's spatial contrast-sensitivity filter, one direction per pass. The
// horizontal pass keeps Y and Cx with their weights and Cz with each of its
// two Gaussians apart; the vertical pass filters those and adds the Cz parts.
// Edges repeat the border texel.
#include "bindless.glsl"

struct Bindings {
  uint width;
  uint height;
  uint taps;
  Texture source;
  RawBuffer ycx;  // taps × (Y weight, Cx weight)
  RawBuffer cz;   // taps × (first Gaussian, second Gaussian)
  RwTexture destination;
};
TAVIK_DECLARE_BINDINGS()

float weight(RawBuffer kernel, uint tap, uint component) { return uintBitsToFloat(rawLoad(kernel, (tap * 2u + component) * 4u)); }

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(b.width) || p.y >= int(b.height)) return;
  int radius = int(b.taps / 2u);
  ivec2 last = ivec2(b.width, b.height) - 1;
  vec4 sum = vec4(0.0);
  for (uint i = 0u; i < b.taps; ++i) {
#ifdef HORIZONTAL
    ivec2 q = clamp(p + ivec2(int(i) - radius, 0), ivec2(0), last);
    vec3 c = textureLoad(b.source, q, 0).xyz;
    sum += vec4(c.x * weight(b.ycx, i, 0u), c.y * weight(b.ycx, i, 1u), c.z * weight(b.cz, i, 0u),
                c.z * weight(b.cz, i, 1u));
#else
    ivec2 q = clamp(p + ivec2(0, int(i) - radius), ivec2(0), last);
    vec4 h = textureLoad(b.source, q, 0);
    sum += vec4(h.x * weight(b.ycx, i, 0u), h.y * weight(b.ycx, i, 1u), h.z * weight(b.cz, i, 0u),
                h.w * weight(b.cz, i, 1u));
#endif
  }
#ifdef HORIZONTAL
  textureStore(b.destination, p, sum);
#else
  textureStore(b.destination, p, vec4(sum.x, sum.y, sum.z + sum.w, 0.0));
#endif
}
