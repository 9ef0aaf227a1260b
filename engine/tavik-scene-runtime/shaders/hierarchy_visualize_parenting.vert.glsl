#version 460
// Two vertices per live node other than the root: the node, then its parent.
// Entry 0 of "Valid node indices" is always the root, which is never removed.
#include "bindless.glsl"
#include "hierarchy_common.glsl"
#include "hierarchy_visualizer_common.glsl"

struct Bindings {
  RawBuffer worldTransforms;
  RawBuffer validNodeIndices;
  RawBuffer parentIndices;
  RawBuffer selectedFlags;
  RawBuffer constants;  // view, projection, line colour, highlight line colour
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) out vec4 outColour;

void main() {
  Bindings b = loadBindings();
  uint line = uint(gl_VertexIndex) / 2u;
  uint node = rawLoad(b.validNodeIndices, (line + 1u) * 4u);
  uint slot = (uint(gl_VertexIndex) & 1u) == 0u ? node : rawLoad(b.parentIndices, node * 4u);
  mat4 view = loadMatrix(b.constants, 0u);
  mat4 projection = loadMatrix(b.constants, 64u);
  gl_Position = projection * view * vec4(worldPosition(b.worldTransforms, slot), 1.0);
  vec3 colour = isHighlighted(b.selectedFlags, node) ? loadVec3(b.constants, 140u) : loadVec3(b.constants, 128u);
  outColour = vec4(colour, 1.0);
}
