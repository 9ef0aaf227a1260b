#version 460
// "Debug Copy": keeps one version of a texture that later passes overwrite,
// or shows one texture; bit 1 of `flags` shows encoded normals as colours.
#include "bindless.glsl"
#include "debug_composer_common.glsl"

struct Bindings {
  uint width;
  uint height;
  uint flags;
  Texture source;
  RwTexture destination;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  vec4 texel = textureLoad(b.source, ivec2(pixel), 0);
  if ((b.flags & 2u) != 0u) texel = visualize(texel, 1u);
  textureStore(b.destination, ivec2(pixel), clamp(texel, 0.0, 1.0));
}
