#version 460
// "dof-dilate-near-mask": each tile takes the largest circle of its 3 × 3
// neighbourhood, so a near blur reaches into the tiles beside it.
#include "bindless.glsl"

struct Bindings {
  Texture initialMask;
  RwTexture mask;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const ivec2 tiles = ivec2(userData0, userData1);
  const ivec2 tile = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(tile, tiles))) return;
  float largest = 0.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      largest = max(largest, textureLoad(b.initialMask, clamp(tile + ivec2(x, y), ivec2(0), tiles - 1), 0).r);
    }
  }
  textureStore(b.mask, tile, vec4(largest));
}
