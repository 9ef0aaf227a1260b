#version 460
// The transparent passes' vertex: the draw instance's world position, its
// distance along the view axis for the blend weight, and its first texture
// coordinates.
#include "bindless.glsl"
#include "vbuffer_transparent_set.glsl"

layout(location = 0) out vec2 outTexCoord;
layout(location = 1) out float outViewDepth;

void main() {
  Bindings b = loadBindings();
  const uint instance = userData1 + uint(gl_InstanceIndex);
  const uint vertex = userData2 + uint(gl_VertexIndex);
  const vec4 world = vec4(drawInstanceWorldPosition(b.perDrawInstance, instance, vertex), 1.0);
  gl_Position = b.view.worldToClip * world;
  outViewDepth = abs((b.view.worldToView * world).z);
  outTexCoord = drawInstanceTexCoord(b.perDrawInstance, instance, vertex);
}
