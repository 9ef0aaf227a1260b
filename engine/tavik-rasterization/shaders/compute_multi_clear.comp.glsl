#version 460
// Fills the first `wordCount` words of every bucket's buffer with one value;
// the dispatch has ceil(wordCount / 64) groups per bucket, bucket-major. An
// empty slot (a disabled stage's bucket) is skipped.
#include "bindless.glsl"
#include "culling_layout.glsl"

struct Bindings {
  uint wordCount;
  uint value;
  RwRawBuffer targets[CULLING_BUCKET_SLOTS];
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint groupsPerBucket = max((b.wordCount + 63u) / 64u, 1u);
  const uint bucket = gl_WorkGroupID.x / groupsPerBucket;
  const uint word = (gl_WorkGroupID.x % groupsPerBucket) * 64u + gl_LocalInvocationIndex;
  if (bucket >= CULLING_BUCKET_SLOTS || word >= b.wordCount) return;
  const RwRawBuffer target = b.targets[bucket];
  if (!handleIsValid(target.handle)) return;
  rawStore(target, word * 4u, b.value);
}
