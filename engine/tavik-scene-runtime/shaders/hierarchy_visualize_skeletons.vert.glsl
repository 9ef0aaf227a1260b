#version 460
// Two vertices per joint after the first: the joint, then its parent joint (a
// root joint's line collapses onto itself), placed by the selected node's
// world transform.
#include "bindless.glsl"
#include "hierarchy_common.glsl"

struct Bindings {
  RawBuffer jointTransforms;
  RawBuffer jointParents;
  RawBuffer worldTransforms;
  // Inline constants; plain arrays keep the block's layout valid at any offset.
  float view[16];
  float projection[16];
  uint selectedSlot;
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) out vec4 outColour;

mat4 toMatrix(float m[16]) {
  return mat4(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]);
}

void main() {
  Bindings b = loadBindings();
  uint joint = uint(gl_VertexIndex) / 2u + 1u;
  if ((uint(gl_VertexIndex) & 1u) == 1u) {
    uint parent = rawLoad(b.jointParents, joint * 4u);
    if (parent != 0xFFFFFFFFu) joint = parent;
  }
  mat4 node = loadMatrix(b.worldTransforms, b.selectedSlot * 64u);
  vec4 position = node * vec4(loadMatrix(b.jointTransforms, joint * 64u)[3].xyz, 1.0);
  gl_Position = toMatrix(b.projection) * toMatrix(b.view) * position;
  outColour = vec4(1.0, 0.85, 0.2, 1.0);
}
