#version 460
// Six vertices per 28-byte record (start, end, handle identifier), widened
// to the pick width of the first push-constant word.
#include "bindless.glsl"
#include "manipulators_common.glsl"

struct Bindings {
  mat4 modelViewProjection;
  RawBuffer lines;
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) flat out uint outHandle;

void main() {
  Bindings b = loadBindings();
  uint record = uint(gl_VertexIndex) / 6u * 28u;
  outHandle = rawLoad(b.lines, record + 24u);
  gl_Position = widenedSegment(b.modelViewProjection, loadVec3(b.lines, record), loadVec3(b.lines, record + 12u),
                               uint(gl_VertexIndex) % 6u, uintBitsToFloat(userData0));
}
