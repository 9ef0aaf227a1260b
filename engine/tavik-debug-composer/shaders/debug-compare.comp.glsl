#version 460
// "Debug Compare": slot 1 left of (or above) the split and slot 2 beyond it,
// or, side by side, each squeezed into its own half; a white line marks the split.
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
  float split;
  uint splitHorizontally;
  uint sideBySide;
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
  const uint axis = params.splitHorizontally != 0u ? 1u : 0u;
  const uint length = outputSize[axis];
  const uint splitAt = params.sideBySide != 0u ? length / 2u : uint(clamp(params.split, 0.0, 1.0) * float(length));
  const bool useFirst = pixel[axis] < splitAt;
  vec4 colour;
  uvec2 local = pixel;
  uvec2 localSize = outputSize;
  if (params.sideBySide != 0u) {
    localSize[axis] = max(useFirst ? splitAt : length - splitAt, 1u);
    local[axis] = useFirst ? pixel[axis] : pixel[axis] - splitAt;
  }
  if (useFirst) {
    colour = visualize(textureLoad(b.first, scaledTexel(local, localSize, uvec2(params.width1, params.height1)), 0), params.modeA);
  } else {
    colour = visualize(textureLoad(b.second, scaledTexel(local, localSize, uvec2(params.width2, params.height2)), 0), params.modeB);
  }
  if (pixel[axis] == splitAt) colour = vec4(1.0);
  textureStore(b.destination, ivec2(pixel), clamp(colour, 0.0, 1.0));
}
