#version 460
// Takes the in-use count back to the entry count after claims overshot it,
// and moves the entries flagged as expired into the free part. One thread
// swaps in place from both ends, so the words stay a permutation; the work is
// bounded by the entries in use.
#include "clipmap.glsl"

struct Bindings {
  RwRawBuffer allocation;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1) in;

void main() {
  RwRawBuffer a = loadBindings().allocation;
  uint count = min(rawLoad(a, 0u), kEntryCount);
  uint front = 0u;
  uint back = count;
  while (front < back) {
    uint word = rawLoad(a, (1u + front) * 4u);
    if ((word & kExpiredFlag) == 0u) {
      ++front;
      continue;
    }
    --back;
    uint last = rawLoad(a, (1u + back) * 4u);
    // Front first: when the last in-use word is the expired one itself, the
    // store behind must be the one that clears its flag.
    rawStore(a, (1u + front) * 4u, last);
    rawStore(a, (1u + back) * 4u, word & ~kExpiredFlag);
  }
  rawStore(a, 0u, back);
}
