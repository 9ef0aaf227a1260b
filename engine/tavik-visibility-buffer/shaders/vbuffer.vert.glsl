#version 460
// The visibility buffer's raster vertex: one instanced indexed draw per mesh
// part, one instance per draw instance (push words in
// vbuffer_draw_instance.glsl). The position comes from the node's position
// buffer, the world transform from the draw instance's record; node and part
// go flat to the fragment.
#include "bindless.glsl"
#include "vbuffer_main_set.glsl"

layout(location = 0) flat out uint outNode;
layout(location = 1) flat out uint outMeshPart;

void main() {
  Bindings b = loadBindings();
  const uint instance = userData1 + uint(gl_InstanceIndex);
  const vec3 world = drawInstanceWorldPosition(b.perDrawInstance, instance, userData2 + uint(gl_VertexIndex));
  gl_Position = b.view.worldToClip * vec4(world, 1.0);
  outNode = drawInstanceNode(b.perDrawInstance, instance);
  outMeshPart = userData0;
}
