#version 460
#include "bindless.glsl"

void main() {
  vec2 corner = vec2(float(gl_VertexIndex & 1), float(gl_VertexIndex >> 1));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.5, 1.0);
}
