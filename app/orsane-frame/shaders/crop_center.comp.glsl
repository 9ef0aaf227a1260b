#version 460
// "crop_center": copies the rectangle at the origin of the source into the
// destination. One thread per output pixel, 8 x 8 per group.
#include "bindless.glsl"

struct Bindings {
  uint outputWidth;
  uint outputHeight;
  uint originX;
  uint originY;
  Texture source;
  RwTexture destination;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings bindings = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= bindings.outputWidth || pixel.y >= bindings.outputHeight) return;
  const ivec2 from = ivec2(pixel + uvec2(bindings.originX, bindings.originY));
  textureStore(bindings.destination, ivec2(pixel), textureLoad(bindings.source, from, 0));
}
