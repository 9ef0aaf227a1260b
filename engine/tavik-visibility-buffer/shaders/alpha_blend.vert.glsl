#version 460
// The transparent passes' vertex: the drawn instance's world position, its
// distance along the view axis for the blend weight, its first texture
// coordinates and, flat, its global mesh part (the material slot). Direct:
// a draw instance of the raster world's lists (vbuffer_draw_instance.glsl);
// with VBUFFER_INDIRECT an entry of the culled draws
// (vbuffer_indirect_entry.glsl).
#include "bindless.glsl"
#ifdef VBUFFER_INDIRECT
#include "vbuffer_indirect_transparent_set.glsl"
#else
#include "vbuffer_transparent_set.glsl"
#endif

layout(location = 0) out vec2 outTexCoord;
layout(location = 1) out float outViewDepth;
layout(location = 2) flat out uint outMeshPart;

void main() {
  Bindings b = loadBindings();
#ifdef VBUFFER_INDIRECT
  const RawBuffer entries = b.drawGroups[userData0];
  const uint instance = uint(gl_InstanceIndex);
  const uint node = indirectEntryNode(entries, instance);
  const uint vertex = uint(gl_VertexIndex);
  const vec4 world = vec4(indirectWorldPosition(b.meshSlots[3], b.transforms[0], node, vertex), 1.0);
  outTexCoord = indirectTexCoord(b.meshSlots[3], node, vertex);
  outMeshPart = indirectEntryMeshPart(entries, instance);
#else
  const uint instance = userData1 + uint(gl_InstanceIndex);
  const uint vertex = userData2 + uint(gl_VertexIndex);
  const vec4 world = vec4(drawInstanceWorldPosition(b.perDrawInstance, instance, vertex), 1.0);
  outTexCoord = drawInstanceTexCoord(b.perDrawInstance, instance, vertex);
  outMeshPart = userData0;
#endif
  gl_Position = b.view.worldToClip * world;
  outViewDepth = abs((b.view.worldToView * world).z);
}
