#version 460
// One triangle covering the screen (three vertices, no vertex buffer).
#include "bindless.glsl"

void main() {
  const vec2 corner = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
