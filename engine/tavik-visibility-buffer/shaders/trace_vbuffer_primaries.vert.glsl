#version 460
// The trace pass's full-screen pair of triangles (six vertices, no vertex
// buffer); the fragment traces the pixel's primary ray.
#include "bindless.glsl"

void main() {
  const vec2 corners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(0, 1), vec2(1, 0), vec2(1, 1));
  gl_Position = vec4(corners[gl_VertexIndex] * 2.0 - 1.0, 0.0, 1.0);
}
