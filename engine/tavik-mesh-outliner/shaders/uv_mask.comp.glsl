#version 460
// Seeds the jump-flooding state: a selected pixel is its own nearest seed.
#include "bindless.glsl"
#include "outline_common.glsl"

struct Bindings {
  Texture mask;
  RwTexture field;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 size = uvec2(userData0, userData1);
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(uvec2(pixel), size))) return;
  const bool selected = textureLoad(b.mask, pixel, 0).r > 0.0;
  textureStore(b.field, pixel, vec4(selected ? seedOfPixel(pixel, size) : kNoSeed, 0.0, 0.0));
}
