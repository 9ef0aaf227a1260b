#version 460
// "Debug Copy": keeps one version of a texture that later passes overwrite.
#include "bindless.glsl"

struct Bindings {
  uint width;
  uint height;
  uint unused;
  Texture source;
  RwTexture destination;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  textureStore(b.destination, ivec2(pixel), clamp(textureLoad(b.source, ivec2(pixel), 0), 0.0, 1.0));
}
