#version 460
// Two triangles covering the target; the pixel shaders work from gl_FragCoord.
void main() {
  const vec2 corners[6] = vec2[](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));
  gl_Position = vec4(corners[gl_VertexIndex], 0.0, 1.0);
}
