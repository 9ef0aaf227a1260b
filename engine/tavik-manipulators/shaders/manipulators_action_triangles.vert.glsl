#version 460
// Three vertices per 40-byte record: three corners and the handle identifier.
#include "bindless.glsl"
#include "manipulators_common.glsl"

struct Bindings {
  mat4 modelViewProjection;
  RawBuffer triangles;
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) flat out uint outHandle;

void main() {
  Bindings b = loadBindings();
  uint record = uint(gl_VertexIndex) / 3u * 40u;
  uint corner = uint(gl_VertexIndex) % 3u;
  outHandle = rawLoad(b.triangles, record + 36u);
  gl_Position = b.modelViewProjection * vec4(loadVec3(b.triangles, record + corner * 12u), 1.0);
}
