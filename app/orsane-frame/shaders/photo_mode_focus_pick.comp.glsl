#version 460
// "photo_mode_focus_pick": the depth of one texel of the frame's depth into
// word 0 of the result buffer, as float bits. One thread.
#include "bindless.glsl"

struct Bindings {
  uint texelX;
  uint texelY;
  Texture depth;
  RwRawBuffer result;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1) in;
void main() {
  Bindings bindings = loadBindings();
  const float depth = textureLoad(bindings.depth, ivec2(bindings.texelX, bindings.texelY), 0).x;
  rawStore(bindings.result, 0u, floatBitsToUint(depth));
}
