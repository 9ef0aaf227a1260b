#version 460
// World transform of every live node: the product of the local transforms
// from the root (slot 0, its own parent) down to the node, found by following
// "Parent indices" up to the root. Written at the node's slot.
#include "bindless.glsl"
#include "hierarchy_common.glsl"

struct Bindings {
  RawBuffer validNodeIndices;
  RawBuffer parentIndices;
  RawBuffer localTransforms;
  RwRawBuffer worldTransforms;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings bindings = loadBindings();
  uint i = gl_GlobalInvocationID.x;
  uint validCount = userData0;
  if (i >= validCount) return;
  uint slot = rawLoad(bindings.validNodeIndices, i * 4u);
  mat4 world = loadMatrix(bindings.localTransforms, slot * 64u);
  uint current = slot;
  while (current != 0u) {
    current = rawLoad(bindings.parentIndices, current * 4u);
    world = loadMatrix(bindings.localTransforms, current * 64u) * world;
  }
  storeMatrix(bindings.worldTransforms, slot * 64u, world);
}
