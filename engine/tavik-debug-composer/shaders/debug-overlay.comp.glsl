#version 460
// "Debug Overlay": slot 2 over slot 1 at the overlay opacity.
#include "bindless.glsl"
#include "debug_composer_common.glsl"

struct Bindings {
  uint outputWidth;
  uint outputHeight;
  uint width1;
  uint height1;
  uint width2;
  uint height2;
  float opacity;
  uint modeA;
  uint modeB;
  Texture first;
  Texture second;
  RwTexture destination;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  const uvec2 outputSize = uvec2(b.outputWidth, b.outputHeight);
  if (pixel.x >= outputSize.x || pixel.y >= outputSize.y) return;
  const vec4 base = visualize(textureLoad(b.first, scaledTexel(pixel, outputSize, uvec2(b.width1, b.height1)), 0), b.modeA);
  const vec4 over = visualize(textureLoad(b.second, scaledTexel(pixel, outputSize, uvec2(b.width2, b.height2)), 0), b.modeB);
  textureStore(b.destination, ivec2(pixel), clamp(mix(base, over, clamp(b.opacity, 0.0, 1.0)), 0.0, 1.0));
}
