#version 460
// "Diff Textures": |A - B|, A - B or B - A (negative parts shown as black).
#include "bindless.glsl"
#include "debug_composer_common.glsl"

struct Bindings {
  uint outputWidth;
  uint outputHeight;
  uint width1;
  uint height1;
  uint width2;
  uint height2;
  uint modeA;
  uint modeB;
  uint diffMode;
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
  const vec3 a = visualize(textureLoad(b.first, scaledTexel(pixel, outputSize, uvec2(b.width1, b.height1)), 0), b.modeA).rgb;
  const vec3 c = visualize(textureLoad(b.second, scaledTexel(pixel, outputSize, uvec2(b.width2, b.height2)), 0), b.modeB).rgb;
  vec3 diff;
  if (b.diffMode == 1u) {
    diff = max(a - c, vec3(0.0));
  } else if (b.diffMode == 2u) {
    diff = max(c - a, vec3(0.0));
  } else {
    diff = abs(a - c);
  }
  textureStore(b.destination, ivec2(pixel), vec4(clamp(diff, 0.0, 1.0), 1.0));
}
