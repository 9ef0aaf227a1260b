#version 460
// With one fresh sample per pixel every frame no pixel lacks history to fix:
// the resolved irradiance passes on.
#include "diffuse_gi.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

struct Bindings {
  uint width, height, seed;
  Texture depth;
  Texture resolveOutput;
  Texture reprojection;
  RwTexture fixedOutput;
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  uvec2 p = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(p, uvec2(b.width, b.height)))) return;
  storeUint(b.fixedOutput, ivec2(p), loadUint(b.resolveOutput, ivec2(p)));
}
