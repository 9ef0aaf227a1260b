#version 460
// Copies the identifier under the cursor pixel into the read-back buffer; a
// pixel outside the actions texture is a miss (0).
#include "bindless.glsl"

struct Bindings {
  uvec2 cursorPixel;
  Texture actions;
  RwRawBuffer result;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

void main() {
  Bindings b = loadBindings();
  ivec2 size = textureSize(b.actions, 0);
  bool inside = b.cursorPixel.x < uint(size.x) && b.cursorPixel.y < uint(size.y);
  uint handle = inside ? textureLoadUint(b.actions, ivec2(b.cursorPixel), 0).x : 0u;
  rawStore(b.result, 0u, handle);
}
