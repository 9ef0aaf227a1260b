#version 460
// "wireframe": 1 where the renderer's surface ids (an unsigned-integer
// texture naming each pixel's triangle) change between a pixel and its right
// or lower neighbour (an edge between two triangles), else 0; the post pass
// draws the mask over the image.
#include "bindless.glsl"

struct Bindings {
  RawBuffer constants;
  Texture frame;
  RwTexture target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const ivec2 size = ivec2(rawLoad(b.constants, 0u), rawLoad(b.constants, 4u));
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (pixel.x >= size.x || pixel.y >= size.y) return;
  const uvec4 here = textureLoadUint(b.frame, pixel, 0);
  const uvec4 right = textureLoadUint(b.frame, min(pixel + ivec2(1, 0), size - 1), 0);
  const uvec4 below = textureLoadUint(b.frame, min(pixel + ivec2(0, 1), size - 1), 0);
  const bool edge = any(notEqual(here, right)) || any(notEqual(here, below));
  textureStore(b.target, pixel, vec4(edge ? 1.0 : 0.0));
}
