#version 460
// Three vertices per 64-byte record: colour, three corners in gizmo units.
#include "bindless.glsl"
#include "manipulators_common.glsl"

struct Bindings {
  mat4 modelViewProjection;
  RawBuffer triangles;
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) out vec4 outColour;

void main() {
  Bindings b = loadBindings();
  uint record = uint(gl_VertexIndex) / 3u * 64u;
  uint corner = uint(gl_VertexIndex) % 3u;
  outColour = loadVec4(b.triangles, record);
  gl_Position = b.modelViewProjection * vec4(loadVec3(b.triangles, record + 16u + corner * 12u), 1.0);
}
