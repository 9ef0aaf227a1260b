#version 460
// "luminance": the bright part of the colour. A pixel's luminance is capped at
// the maximum (the colour scaled down with it), and only what lies above the
// threshold passes, in the pixel's own hue. `aux` is the renderer's frame
// depth; it weighs nothing: reversed-Z depth is near 0 everywhere but the
// nearest surfaces and 0 on the sky, so a weight by it took away the glow of
// nearly every bright pixel. Push constants: packed size, maximum luminance,
// threshold.
#include "bindless.glsl"
#include "bloom_bright_part.glsl"

struct Bindings {
  Texture color;
  Texture aux;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 size = uvec2(userData0 >> 16, userData0 & 0xFFFFu);
  const float maxLuminance = uintBitsToFloat(userData1);
  const float threshold = uintBitsToFloat(userData2);
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(uvec2(pixel), size))) return;

  const vec3 bright = bloomBrightPart(textureLoad(b.color, pixel, 0).rgb, maxLuminance, threshold);
  textureStore(b.target, pixel, vec4(bright, 1.0));
}
