#version 460
// Fills the first `wordCount` words of a buffer with one value, a word per thread.
#include "bindless.glsl"

struct Bindings {
  uint wordCount;
  uint value;
  RwRawBuffer target;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  uint word = gl_GlobalInvocationID.x;
  if (word < b.wordCount) rawStore(b.target, word * 4u, b.value);
}
