#version 460
// Two triangles covering the screen (six vertices, no vertex buffer).
#include "bindless.glsl"

void main() {
  const vec2 corners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(0, 1), vec2(1, 0), vec2(1, 1));
  gl_Position = vec4(corners[gl_VertexIndex] * 2.0 - 1.0, 0.0, 1.0);
}
