#version 460
// Three vertices per live node: a triangle around the node's position, facing
// the camera, sized in view-space units.
#include "bindless.glsl"
#include "hierarchy_common.glsl"
#include "hierarchy_visualizer_common.glsl"

struct Bindings {
  RawBuffer worldTransforms;
  RawBuffer validNodeIndices;
  RawBuffer selectedFlags;
  // view, projection, selected slot, node size, highlight node size, node
  // colour, highlight colour
  RawBuffer constants;
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) out vec4 outColour;

void main() {
  Bindings b = loadBindings();
  uint node = rawLoad(b.validNodeIndices, (uint(gl_VertexIndex) / 3u) * 4u);
  uint corner = uint(gl_VertexIndex) % 3u;
  mat4 view = loadMatrix(b.constants, 0u);
  mat4 projection = loadMatrix(b.constants, 64u);
  bool highlighted = isHighlighted(b.selectedFlags, node);
  float size = uintBitsToFloat(rawLoad(b.constants, highlighted ? 136u : 132u));
  vec4 centre = view * vec4(worldPosition(b.worldTransforms, node), 1.0);
  float angle = radians(90.0 + 120.0 * float(corner));
  gl_Position = projection * (centre + vec4(size * cos(angle), size * sin(angle), 0.0, 0.0));
  outColour = vec4(loadVec3(b.constants, highlighted ? 152u : 140u), 1.0);
}
