#version 460
// The visibility buffer's raster vertex on the GPU-driven path
// (vbuffer_indirect_entry.glsl): node and part go flat to the fragment; with
// VBUFFER_TEXCOORD also the vertex's first texture coordinates, for the
// cut-out and decal fragments.
#include "bindless.glsl"
#include "vbuffer_indirect_set.glsl"

layout(location = 0) flat out uint outNode;
layout(location = 1) flat out uint outMeshPart;
#ifdef VBUFFER_TEXCOORD
layout(location = 2) out vec2 outTexCoord;
#endif

void main() {
  Bindings b = loadBindings();
  const RawBuffer entries = b.drawGroups[userData0];
  const uint instance = uint(gl_InstanceIndex);
  const uint node = indirectEntryNode(entries, instance);
  const uint vertex = uint(gl_VertexIndex);
  gl_Position = b.view.worldToClip * vec4(indirectWorldPosition(b.meshSlots[3], b.transforms[0], node, vertex), 1.0);
  outNode = node;
  outMeshPart = indirectEntryMeshPart(entries, instance);
#ifdef VBUFFER_TEXCOORD
  outTexCoord = indirectTexCoord(b.meshSlots[3], node, vertex);
#endif
}
