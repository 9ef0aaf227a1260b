#version 460
// The mesh under the cursor from the frame's visibility buffer: the first
// texture holds the mesh instance + 1 (0 where no mesh was drawn), the second
// the mesh part. A cursor outside the grid is a miss; nothing is read there.
#include "bindless.glsl"
#include "mesh_picker_common.glsl"

struct Bindings {
  PICK_QUERY_MEMBERS
  GeometryLayout0 geometry;
  Texture instanceIds;
  Texture partIds;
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
  const uint instance = textureLoadUint(b.instanceIds, pixel, 0).x;
  if (instance == 0u) {
    writePick(b.info, b.cursorPixel, 0u, kNone, 0u, 0u);
    return;
  }
  const uint part = textureLoadUint(b.partIds, pixel, 0).x;
  writePick(b.info, b.cursorPixel, part, instance - 1u, 0u, 0u);
}
