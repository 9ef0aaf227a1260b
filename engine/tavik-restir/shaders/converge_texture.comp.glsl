#version 460
// "ReSTIR Converge Texture": the running mean of the output over the frames
// accumulated so far (the push word counts them; 0 starts anew), written to
// the converge texture and back to the output.
#include "restir_common.glsl"

struct Bindings {
  RawBuffer constants;
  RwTexture converge;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  Bindings b = loadBindings();
  const RestirConstants c = restirLoadConstants(b.constants);
  uvec2 pixel;
  uint index;
  if (!restirPixel(c, pixel, index)) return;
  const ivec2 texel = ivec2(pixel);
  const vec3 frame = textureLoad(b.target, texel).rgb;
  const float n = float(userData0);
  const vec3 mean = userData0 == 0u ? frame : (textureLoad(b.converge, texel).rgb * n + frame) / (n + 1.0);
  textureStore(b.converge, texel, vec4(mean, 1.0));
  textureStore(b.target, texel, vec4(mean, 1.0));
}
