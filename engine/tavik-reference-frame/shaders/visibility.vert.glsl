#version 460
// The mesh's triangles, fetched by index (no vertex buffer), into clip space.
#include "bindless.glsl"
#include "gbuffer_common.glsl"

struct Bindings {
  CameraConstants camera;
  RawBuffer positions;  // three floats per vertex
  RawBuffer indices;    // three indices per triangle
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  const uint vertex = rawLoad(b.indices, uint(gl_VertexIndex) * 4u);
  const vec3 position = vec3(uintBitsToFloat(rawLoad(b.positions, vertex * 12u)),
                             uintBitsToFloat(rawLoad(b.positions, vertex * 12u + 4u)),
                             uintBitsToFloat(rawLoad(b.positions, vertex * 12u + 8u)));
  gl_Position = b.camera.clipFromWorld * vec4(position, 1.0);
}
