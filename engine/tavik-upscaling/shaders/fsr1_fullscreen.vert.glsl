#version 460
// Two triangles covering the target, from the vertex index alone (6 vertices).
void main() {
  const vec2 corners[6] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(-1.0, 1.0), vec2(1.0, -1.0),
                                 vec2(1.0, 1.0));
  gl_Position = vec4(corners[gl_VertexIndex], 0.0, 1.0);
}
