#version 460
// The cut-out pass's vertex: as "vbuffer", plus the vertex's first texture
// coordinates for the fragment's alpha test.
#include "bindless.glsl"
#include "vbuffer_main_set.glsl"

layout(location = 0) flat out uint outNode;
layout(location = 1) flat out uint outMeshPart;
layout(location = 2) out vec2 outTexCoord;

void main() {
  Bindings b = loadBindings();
  const uint instance = userData1 + uint(gl_InstanceIndex);
  const uint vertex = userData2 + uint(gl_VertexIndex);
  gl_Position = b.view.worldToClip * vec4(drawInstanceWorldPosition(b.perDrawInstance, instance, vertex), 1.0);
  outNode = drawInstanceNode(b.perDrawInstance, instance);
  outMeshPart = userData0;
  outTexCoord = drawInstanceTexCoord(b.perDrawInstance, instance, vertex);
}
