#version 460
// A caster's vertex in its cascade's shadow clip space: the indexed draw
// fetches the position by vertex index and the world transform (three rows of
// four floats) by instance index.
#include "bindless.glsl"

struct Bindings {
  RawBuffer worldToClip;  // one column-major 4 × 4 matrix
  RawBuffer positions;    // three floats per vertex
  RawBuffer instances;    // twelve floats per instance
};
TAVIK_DECLARE_BINDINGS()

float word(RawBuffer source, uint index) { return uintBitsToFloat(rawLoad(source, index * 4u)); }

void main() {
  Bindings b = loadBindings();
  uint v = uint(gl_VertexIndex) * 3u;
  vec4 local = vec4(word(b.positions, v), word(b.positions, v + 1u), word(b.positions, v + 2u), 1.0);
  uint t = uint(gl_InstanceIndex) * 12u;
  vec3 world;
  for (uint row = 0u; row < 3u; ++row) {
    vec4 r = vec4(word(b.instances, t + row * 4u), word(b.instances, t + row * 4u + 1u),
                  word(b.instances, t + row * 4u + 2u), word(b.instances, t + row * 4u + 3u));
    world[row] = dot(r, local);
  }
  mat4 m;
  for (uint c = 0u; c < 4u; ++c) {
    m[c] = vec4(word(b.worldToClip, c * 4u), word(b.worldToClip, c * 4u + 1u), word(b.worldToClip, c * 4u + 2u),
                word(b.worldToClip, c * 4u + 3u));
  }
  gl_Position = m * vec4(world, 1.0);
}
