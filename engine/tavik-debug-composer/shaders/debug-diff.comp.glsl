#version 460
// "Diff Textures": |A - B|, A - B or B - A (negative parts shown as black).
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
  uint modeA;
  uint modeB;
  uint diffMode;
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
  const vec3 a = visualize(textureLoad(b.first, scaledTexel(pixel, outputSize, uvec2(params.width1, params.height1)), 0), params.modeA).rgb;
  const vec3 c = visualize(textureLoad(b.second, scaledTexel(pixel, outputSize, uvec2(params.width2, params.height2)), 0), params.modeB).rgb;
  vec3 diff;
  if (params.diffMode == 1u) {
    diff = max(a - c, vec3(0.0));
  } else if (params.diffMode == 2u) {
    diff = max(c - a, vec3(0.0));
  } else {
    diff = abs(a - c);
  }
  textureStore(b.destination, ivec2(pixel), vec4(clamp(diff, 0.0, 1.0), 1.0));
}
