#version 460
// The quad of a paint callback from posMin to posMax in the pixels of a
// target of `size`; u runs left to right, v bottom to top.
#include "bindless.glsl"

struct Bindings {
  RawBuffer colorSpaceBindings;
  // Scalars: the vectors would straddle 16-byte boundaries after the handle.
  float posMinX, posMinY, posMaxX, posMaxY;
  uint sizeX, sizeY;
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) out vec2 outTexCoord;

void main() {
  const Bindings b = loadBindings();
  // Two triangles: (0,0) (1,0) (0,1) and (1,0) (1,1) (0,1) in corner space.
  const uint i = uint(gl_VertexIndex);
  const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(1, 1), vec2(0, 1));
  const vec2 corner = corners[i % 6u];
  const vec2 pixel = mix(vec2(b.posMinX, b.posMinY), vec2(b.posMaxX, b.posMaxY), corner);
  const vec2 uv = pixel / vec2(b.sizeX, b.sizeY);
  gl_Position = vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
  outTexCoord = vec2(corner.x, 1.0 - corner.y);
}
