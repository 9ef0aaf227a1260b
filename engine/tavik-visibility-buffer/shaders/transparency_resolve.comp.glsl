#version 460
// The composite of weighted blended transparency over the lit image: the
// transparent passes accumulated, per texel, the weighted premultiplied colour
// (rgb) and weight (a) of every layer, and the product of (1 - alpha) of the
// layers, which starts at 1. The layers' weighted mean colour covers the
// image by one minus that product; a texel no layer touched keeps its colour.
#include "bindless.glsl"

struct Bindings {
  Texture sum;
  Texture alphaProduct;
  RwTexture color;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (!tavikTexelInBounds(b.color, pixel)) return;
  const float revealed = textureLoad(b.alphaProduct, pixel, 0).r;
  if (revealed >= 1.0) return;
  const vec4 sum = textureLoad(b.sum, pixel, 0);
  // A weight sum too small for half floats to hold: the layers' colour is lost,
  // black is the least wrong stand-in for it.
  const vec3 mean = sum.a > 1e-5 ? sum.rgb / sum.a : vec3(0.0);
  const vec4 under = textureLoad(b.color, pixel);
  textureStore(b.color, pixel, vec4(mix(mean, under.rgb, clamp(revealed, 0.0, 1.0)), under.a));
}
