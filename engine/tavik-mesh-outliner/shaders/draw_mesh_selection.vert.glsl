#version 460
// The selected part's triangles, fetched by index (no vertex buffer), placed
// by their instance and projected. Push constants: the mesh instance and the
// part's first vertex.
#include "bindless.glsl"

struct Bindings {
  RawBuffer positions;  // first of the scene's mesh bindings: three floats per vertex
  uint otherMeshBindings[7];
  RawBuffer instanceTransforms;  // per instance the object-to-world rows, twelve floats
  uint otherInstanceBindings[2];
  uint sceneRecord;
  RawBuffer constants;  // clip-from-world matrix, then width and height
};
TAVIK_DECLARE_BINDINGS()

float rawFloat(RawBuffer raw, uint offset) { return uintBitsToFloat(rawLoad(raw, offset)); }

void main() {
  Bindings b = loadBindings();
  const uint vertex = uint(gl_VertexIndex) + userData1;
  const vec4 position = vec4(rawFloat(b.positions, vertex * 12u), rawFloat(b.positions, vertex * 12u + 4u),
                             rawFloat(b.positions, vertex * 12u + 8u), 1.0);
  const uint rows = userData0 * 48u;
  vec3 world;
  for (uint row = 0u; row < 3u; ++row) {
    const vec4 r = vec4(rawFloat(b.instanceTransforms, rows + row * 16u), rawFloat(b.instanceTransforms, rows + row * 16u + 4u),
                        rawFloat(b.instanceTransforms, rows + row * 16u + 8u), rawFloat(b.instanceTransforms, rows + row * 16u + 12u));
    world[row] = dot(r, position);
  }
  mat4 clipFromWorld;
  for (uint column = 0u; column < 4u; ++column) {
    clipFromWorld[column] = vec4(rawFloat(b.constants, column * 16u), rawFloat(b.constants, column * 16u + 4u),
                                 rawFloat(b.constants, column * 16u + 8u), rawFloat(b.constants, column * 16u + 12u));
  }
  gl_Position = clipFromWorld * vec4(world, 1.0);
}
