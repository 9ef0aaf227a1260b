#version 460
// Six vertices per 48-byte record (colour, start, end), widened to the line
// width of the first push-constant word.
#include "bindless.glsl"
#include "manipulators_common.glsl"

struct Bindings {
  mat4 modelViewProjection;
  RawBuffer lines;
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) out vec4 outColour;

void main() {
  Bindings b = loadBindings();
  uint record = uint(gl_VertexIndex) / 6u * 48u;
  outColour = loadVec4(b.lines, record);
  gl_Position = widenedSegment(b.modelViewProjection, loadVec3(b.lines, record + 16u), loadVec3(b.lines, record + 28u),
                               uint(gl_VertexIndex) % 6u, uintBitsToFloat(userData0));
}
