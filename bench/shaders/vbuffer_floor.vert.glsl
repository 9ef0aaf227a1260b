#version 460
// The visibility-buffer floor: one instanced indexed draw, one instance per
// node, the position from the quad's buffer and the world transform
// (column-major, 64 bytes a node) from the nodes' buffer.
#include "bindless.glsl"

struct Bindings {
  mat4 worldToClip;
  RawBuffer transforms;
  RawBuffer positions;
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) flat out uint outNode;

void main() {
  Bindings b = loadBindings();
  const uint node = uint(gl_InstanceIndex);
  const uint v = uint(gl_VertexIndex) * 12u;
  const vec4 local = vec4(uintBitsToFloat(rawLoad(b.positions, v)), uintBitsToFloat(rawLoad(b.positions, v + 4u)),
                          uintBitsToFloat(rawLoad(b.positions, v + 8u)), 1.0);
  mat4 world;
  for (uint c = 0u; c < 4u; ++c) {
    for (uint r = 0u; r < 4u; ++r) world[c][r] = uintBitsToFloat(rawLoad(b.transforms, node * 64u + (c * 4u + r) * 4u));
  }
  gl_Position = b.worldToClip * (world * local);
  outNode = node;
}
