#version 460
// The selection mask from the frame's visibility buffer: 1 where the pixel
// shows the selected node and part (vbuffer_layout.glsl), 0 elsewhere and
// for an uncovered pixel. Push constants: the node, the part (0xFFFFFFFF for
// both: nothing selected), the width and the height.
#include "bindless.glsl"
#include "vbuffer_layout.glsl"

struct Bindings {
  Texture visibility;
  RwTexture mask;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(uvec2(pixel), uvec2(userData2, userData3)))) return;
  const VbufferTexel texel = vbuffer_decode(textureLoadUint(b.visibility, pixel, 0));
  // A selection's indices fit the buffer's 21 bits; nothing selected matches no texel.
  const bool selected = texel.covered && texel.node == userData0 && texel.mesh_part == userData1;
  textureStore(b.mask, pixel, vec4(selected ? 1.0 : 0.0));
}
