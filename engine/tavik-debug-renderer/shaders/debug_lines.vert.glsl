#version 460
// Two vertices per line and no vertex buffer: vertex 2i is the start and 2i + 1
// the end of line i. A line is nine floats (start, end, colour), 36 bytes.
#include "bindless.glsl"

struct Bindings {
  RawBuffer lines;
  // Inline constants; plain arrays keep the block's layout valid at any offset.
  float worldToView[16];
  float viewToClip[16];
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) out vec3 outColour;

mat4 toMatrix(float m[16]) {
  return mat4(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]);
}

vec3 loadVec3(RawBuffer source, uint byteOffset) {
  return vec3(uintBitsToFloat(rawLoad(source, byteOffset)), uintBitsToFloat(rawLoad(source, byteOffset + 4u)),
              uintBitsToFloat(rawLoad(source, byteOffset + 8u)));
}

void main() {
  Bindings b = loadBindings();
  uint line = uint(gl_VertexIndex) / 2u;
  uint end = uint(gl_VertexIndex) & 1u;
  vec3 position = loadVec3(b.lines, line * 36u + end * 12u);
  outColour = loadVec3(b.lines, line * 36u + 24u);
  gl_Position = toMatrix(b.viewToClip) * toMatrix(b.worldToView) * vec4(position, 1.0);
}
