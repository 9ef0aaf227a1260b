#version 460
// The mesh under the cursor from the frame's visibility buffer: the first
// texture is "Visibility buffer indices" (node, mesh part and triangle per
// covered texel, vbuffer_layout.glsl), the second the frame's depth. The
// frame's buffer names a surface by its node, so the record's instance is
// that node, as is word 6 (where the traced query puts the hit's node too);
// word 4 is the triangle, word 5 the depth (float bits). A cursor outside the
// grid is a miss; nothing is read there.
#include "bindless.glsl"
#include "mesh_picker_common.glsl"
#include "vbuffer_layout.glsl"

struct Bindings {
  PICK_QUERY_MEMBERS
  GeometryLayout0 geometry;
  Texture visibility;
  Texture depth;
  RwRawBuffer info;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1) in;
void main() {
  Bindings b = loadBindings();
  if (!cursorInside(b.cursorPixel, b.targetSize)) {
    writePick(b.info, b.cursorPixel, 0u, kNone, 0u, 0u);
    return;
  }
  const ivec2 pixel = ivec2(b.cursorPixel);
  const VbufferTexel texel = vbuffer_decode(textureLoadUint(b.visibility, pixel, 0));
  if (!texel.covered) {
    writePick(b.info, b.cursorPixel, 0u, kNone, 0u, 0u);
    return;
  }
  const float depth = textureLoad(b.depth, pixel, 0).x;
  writePick(b.info, b.cursorPixel, texel.mesh_part, texel.node, texel.triangle, floatBitsToUint(depth));
  rawStore(b.info, 24u, texel.node);
}
