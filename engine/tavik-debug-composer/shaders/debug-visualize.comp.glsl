#version 460
// "Debug Visualize": one texture through a visualization mode.
#include "bindless.glsl"
#include "debug_composer_common.glsl"

struct Bindings {
  uint outputWidth;
  uint outputHeight;
  uint inputWidth;
  uint inputHeight;
  uint mode;
  Texture source;
  RwTexture destination;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.outputWidth || pixel.y >= b.outputHeight) return;
  const ivec2 texel = scaledTexel(pixel, uvec2(b.outputWidth, b.outputHeight), uvec2(b.inputWidth, b.inputHeight));
  textureStore(b.destination, ivec2(pixel), clamp(visualize(textureLoad(b.source, texel, 0), b.mode), 0.0, 1.0));
}
