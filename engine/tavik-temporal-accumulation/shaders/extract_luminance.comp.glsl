#version 460
// "extract-luminance": one thread per pixel of the post target, in 8 × 8
// groups. Writes the pixel's luminance (push constants: the output colour
// space's three luminance coefficients) over the histogram's ceiling (the
// constant block's scale), clamped at 0, into the red channel of
// "Luminance data".
#include "bindless.glsl"

struct Bindings {
  Texture post;
  float scale;
  float inverseExponent;
  uint colorSpace;
  RwTexture luminance;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
  const ivec2 size = textureSize(b.post, 0);
  if (texel.x >= size.x || texel.y >= size.y) return;
  const vec3 coefficients = uintBitsToFloat(uvec3(userData0, userData1, userData2));
  const vec3 rgb = textureLoad(b.post, texel, 0).rgb;
  textureStore(b.luminance, texel, vec4(max(dot(rgb, coefficients), 0.0) * b.scale, 0.0, 0.0, 1.0));
}
