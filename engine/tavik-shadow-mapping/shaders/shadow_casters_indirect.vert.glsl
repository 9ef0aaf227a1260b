#version 460
// A culled caster's vertex in its cascade's shadow clip space: push word 0
// is the draw's bucket (0-3, its slot in the cascade's four per-draw arrays),
// whose entry gives the node; the vertex comes from the node's mesh data and
// world transform exactly as the visibility buffer's indirect path reads them.
#include "bindless.glsl"
#include "vbuffer_indirect_entry.glsl"

struct Bindings {
  RawBuffer worldToClip;  // one column-major 4 x 4 matrix
  RawBuffer meshSlots[8];
  RawBuffer transforms[3];
  uint materialSetting;
  RawBuffer conductorCoefficients;
  RawBuffer materialData;
  uint materialExtra[2];
  uint virtualTexturing[34];
  RawBuffer drawGroups[4];
};
TAVIK_DECLARE_BINDINGS()

void main() {
  Bindings b = loadBindings();
  const RawBuffer entries = b.drawGroups[min(userData0, 3u)];
  const uint node = indirectEntryNode(entries, uint(gl_InstanceIndex));
  mat4 m;
  for (uint c = 0u; c < 4u; ++c) {
    for (uint r = 0u; r < 4u; ++r) m[c][r] = uintBitsToFloat(rawLoad(b.worldToClip, (c * 4u + r) * 4u));
  }
  gl_Position = m * vec4(indirectWorldPosition(b.meshSlots[3], b.transforms[0], node, uint(gl_VertexIndex)), 1.0);
}
