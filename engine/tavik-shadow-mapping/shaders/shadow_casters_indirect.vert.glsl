#version 460
// A culled caster's vertex in its cascade's shadow clip space: the draw's
// bucket entry gives the node, and the vertex comes from the node's mesh data
// and world transform exactly as the visibility buffer's indirect path reads
// them. With SHADOW_CUTOUT the mesh part and the vertex's first texture
// coordinates go on to the cut-out fragment.
#include "bindless.glsl"
#include "shadow_casters_set.glsl"

#ifdef SHADOW_CUTOUT
layout(location = 0) flat out uint outMeshPart;
layout(location = 1) out vec2 outTexCoord;
#endif

void main() {
  Bindings b = loadBindings();
  const RawBuffer entries = b.drawGroups[min(userData0, 3u)];
  const uint instance = uint(gl_InstanceIndex);
  const uint node = indirectEntryNode(entries, instance);
  const uint vertex = uint(gl_VertexIndex);
  mat4 m;
  for (uint c = 0u; c < 4u; ++c) {
    for (uint r = 0u; r < 4u; ++r) m[c][r] = uintBitsToFloat(rawLoad(b.worldToClip, (c * 4u + r) * 4u));
  }
  gl_Position = m * vec4(indirectWorldPosition(b.meshSlots[3], b.transforms[0], node, vertex), 1.0);
#ifdef SHADOW_CUTOUT
  outMeshPart = indirectEntryMeshPart(entries, instance);
  outTexCoord = indirectTexCoord(b.meshSlots[3], node, vertex);
#endif
}
