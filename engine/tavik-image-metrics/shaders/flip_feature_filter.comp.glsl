#version 460
// The edge and point responses of FLIP's achromatic channel (Y normalised to
// 0..1): separable Gaussian, first- and second-derivative filters. The
// horizontal pass gives (g, d1, d2) along x; the vertical pass completes
// (edge x, edge y, point x, point y). Edges repeat the border texel.
#include "bindless.glsl"

struct Bindings {
  uint width;
  uint height;
  uint taps;
  Texture source;
  RawBuffer weights;  // taps × (g, d1, d2)
  RwTexture destination;
};
TAVIK_DECLARE_BINDINGS()

vec3 tapWeights(RawBuffer kernel, uint tap) {
  return uintBitsToFloat(uvec3(rawLoad(kernel, tap * 12u), rawLoad(kernel, tap * 12u + 4u), rawLoad(kernel, tap * 12u + 8u)));
}

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(b.width) || p.y >= int(b.height)) return;
  int radius = int(b.taps / 2u);
  ivec2 last = ivec2(b.width, b.height) - 1;
  vec4 sum = vec4(0.0);
  for (uint i = 0u; i < b.taps; ++i) {
    vec3 w = tapWeights(b.weights, i);
#ifdef HORIZONTAL
    ivec2 q = clamp(p + ivec2(int(i) - radius, 0), ivec2(0), last);
    float y = (textureLoad(b.source, q, 0).x + 16.0) / 116.0;
    sum.xyz += w * y;
#else
    ivec2 q = clamp(p + ivec2(0, int(i) - radius), ivec2(0), last);
    vec3 h = textureLoad(b.source, q, 0).xyz;
    sum += vec4(w.x * h.y, w.y * h.x, w.x * h.z, w.z * h.x);
#endif
  }
  textureStore(b.destination, p, sum);
}
