#version 460
// "Debug Compare": slot 1 left of (or above) the split and slot 2 beyond it,
// or, side by side, each squeezed into its own half; a white line marks the split.
#include "bindless.glsl"
#include "debug_composer_common.glsl"

struct Bindings {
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
  const uint axis = b.splitHorizontally != 0u ? 1u : 0u;
  const uint length = outputSize[axis];
  const uint splitAt = b.sideBySide != 0u ? length / 2u : uint(clamp(b.split, 0.0, 1.0) * float(length));
  const bool useFirst = pixel[axis] < splitAt;
  vec4 colour;
  uvec2 local = pixel;
  uvec2 localSize = outputSize;
  if (b.sideBySide != 0u) {
    localSize[axis] = max(useFirst ? splitAt : length - splitAt, 1u);
    local[axis] = useFirst ? pixel[axis] : pixel[axis] - splitAt;
  }
  if (useFirst) {
    colour = visualize(textureLoad(b.first, scaledTexel(local, localSize, uvec2(b.width1, b.height1)), 0), b.modeA);
  } else {
    colour = visualize(textureLoad(b.second, scaledTexel(local, localSize, uvec2(b.width2, b.height2)), 0), b.modeB);
  }
  if (pixel[axis] == splitAt) colour = vec4(1.0);
  textureStore(b.destination, ivec2(pixel), clamp(colour, 0.0, 1.0));
}
