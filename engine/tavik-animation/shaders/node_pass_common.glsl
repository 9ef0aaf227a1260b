// The two node passes: one 12-byte record per node, whose transform slot
// (word 0) in the node transforms (16 floats, column-major, per slot) gets
// the matrix the pass makes from the record's other two words. A slot past
// the buffer is left alone.
#ifndef TAVIK_ANIMATION_NODE_PASS_COMMON_GLSL
#define TAVIK_ANIMATION_NODE_PASS_COMMON_GLSL

#include "animation_common.glsl"
#include "node_records.h"

struct Bindings {
  RawBuffer records;
  RwRawBuffer nodeTransforms;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

// The matrix of the node whose record starts at byte `at`.
mat4 nodeTransform(Bindings bindings, uint at);

void main() {
  Bindings bindings = loadBindings();
  uint record = gl_GlobalInvocationID.x;
  if (record >= userData0) return;
  uint at = record * kNodeRecordSize;
  uint node = rawLoad(bindings.records, at);
  if (!tavikRwWordInBounds(bindings.nodeTransforms, node * 64u + 60u)) return;
  storeMat4(bindings.nodeTransforms, node * 64u, nodeTransform(bindings, at));
}

#endif
