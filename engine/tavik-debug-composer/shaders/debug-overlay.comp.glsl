#version 460
// "Debug Overlay": slot 2 over slot 1 at the overlay opacity.
#include "bindless.glsl"
#include "debug_composer_common.glsl"

// The constants arrive in their own buffer, read whole.
struct Constants {
  uint outputWidth;
  uint outputHeight;
  uint width1;
  uint height1;
  uint width2;
  uint height2;
  float opacity;
  uint modeA;
  uint modeB;
};
TAVIK_DECLARE_ARRAY_BUFFER(Constants)

struct Bindings {
  ArrayBuffer constants;
  RwTexture destination;
  Texture first;
  Texture second;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const Constants params = arrayLoad_Constants(b.constants, 0u);
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  const uvec2 outputSize = uvec2(params.outputWidth, params.outputHeight);
  if (pixel.x >= outputSize.x || pixel.y >= outputSize.y) return;
  const vec4 base = visualize(textureLoad(b.first, scaledTexel(pixel, outputSize, uvec2(params.width1, params.height1)), 0), params.modeA);
  const vec4 over = visualize(textureLoad(b.second, scaledTexel(pixel, outputSize, uvec2(params.width2, params.height2)), 0), params.modeB);
  textureStore(b.destination, ivec2(pixel), clamp(mix(base, over, clamp(params.opacity, 0.0, 1.0)), 0.0, 1.0));
}
