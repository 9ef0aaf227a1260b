#version 460
// Fills the first `wordCount` words of every bucket's buffer with one value,
// four words a thread; the dispatch has one row of groups per bucket (y).
// An empty slot (a disabled stage's bucket) is skipped.
#include "bindless.glsl"
#include "shadow_culling.glsl"

struct Bindings {
  uint wordCount;
  uint value;
  RwRawBuffer targets[CULLING_BUCKET_SLOTS];
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint bucket = gl_WorkGroupID.y;
  if (bucket >= CULLING_BUCKET_SLOTS) return;
  const RwRawBuffer target = b.targets[bucket];
  if (!handleIsValid(target.handle)) return;
  for (uint k = 0u; k < 4u; ++k) {
    const uint word = gl_GlobalInvocationID.x * 4u + k;
    if (word < b.wordCount) rawStore(target, word * 4u, b.value);
  }
}
