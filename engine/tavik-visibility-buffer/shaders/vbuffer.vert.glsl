#version 460
// The visibility buffer's raster vertex: one instanced indexed draw per mesh
// part, one instance per draw instance. Push words: 0 the global mesh-part
// index, 1 the draw's first draw instance, 2 its first vertex. The position
// comes from the node's position buffer, the world transform from the draw
// instance's record; node and part go flat to the fragment.
#include "bindless.glsl"
#include "vbuffer_main_set.glsl"

layout(location = 0) flat out uint outNode;
layout(location = 1) flat out uint outMeshPart;

void main() {
  Bindings b = loadBindings();
  const uint instance = userData1 + uint(gl_InstanceIndex);
  const RawBuffer positions = RawBuffer(perDrawInstanceWord(b, instance, PER_DRAW_INSTANCE_MESH_DATA + 1u));
  const uint vertex = (userData2 + uint(gl_VertexIndex)) * 12u;
  const vec4 local = vec4(uintBitsToFloat(rawLoad(positions, vertex)), uintBitsToFloat(rawLoad(positions, vertex + 4u)),
                          uintBitsToFloat(rawLoad(positions, vertex + 8u)), 1.0);
  vec3 world;
  for (uint row = 0u; row < 3u; ++row) {
    const vec4 r = vec4(uintBitsToFloat(perDrawInstanceWord(b, instance, row * 4u)),
                        uintBitsToFloat(perDrawInstanceWord(b, instance, row * 4u + 1u)),
                        uintBitsToFloat(perDrawInstanceWord(b, instance, row * 4u + 2u)),
                        uintBitsToFloat(perDrawInstanceWord(b, instance, row * 4u + 3u)));
    world[row] = dot(r, local);
  }
  gl_Position = b.view.worldToClip * vec4(world, 1.0);
  outNode = perDrawInstanceWord(b, instance, PER_DRAW_INSTANCE_NODE);
  outMeshPart = userData0;
}
