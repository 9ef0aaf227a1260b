#version 460
// World transforms of one level of the tree: each node's parent's world
// transform (written by the previous level's dispatch) times its own local
// transform; the root (slot 0) takes its local transform. The nodes of the
// level are entries userData0 to userData0 + userData1 - 1 of
// "Level-ordered node indices"; each result is written at the node's slot.
#include "bindless.glsl"
#include "hierarchy_common.glsl"

struct Bindings {
  RawBuffer levelOrderedNodeIndices;
  RawBuffer parentIndices;
  RawBuffer localTransforms;
  RwRawBuffer worldTransforms;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings bindings = loadBindings();
  uint i = gl_GlobalInvocationID.x;
  uint levelStart = userData0;
  uint levelCount = userData1;
  if (i >= levelCount) return;
  uint slot = rawLoad(bindings.levelOrderedNodeIndices, (levelStart + i) * 4u);
  mat4 world = loadMatrix(bindings.localTransforms, slot * 64u);
  if (slot != 0u) {
    uint parent = rawLoad(bindings.parentIndices, slot * 4u);
    world = loadMatrix(bindings.worldTransforms, parent * 64u) * world;
  }
  storeMatrix(bindings.worldTransforms, slot * 64u, world);
}
