#version 460
// Every entry used last frame either stays listed for this frame or, unused
// for more than `maxAge` frames, is freed and listed as killed. A frozen grid
// keeps all its entries.
#include "bindless.glsl"
#include "hash_grid.glsl"

struct Bindings {
  RwRawBuffer hash;
  RwRawBuffer decay;
  RwRawBuffer tileIndex;
  RawBuffer previousTileIndex;  // invalid handle on the first frame
  RwRawBuffer killedEntries;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings bindings = loadBindings();
  uint frame = userData0;
  bool frozen = userData1 != 0u;
  uint maxAge = userData2;
  if (!handleIsValid(bindings.previousTileIndex.handle)) return;
  uint i = gl_GlobalInvocationID.x;
  if (i >= listedEntries(bindings.previousTileIndex)) return;
  uint entry = rawLoad(bindings.previousTileIndex, (i + 1u) * 4u);
  if (!tavikRwWordInBounds(bindings.hash, entry * 4u)) return;
  uint lastUsed = rawLoad(bindings.decay, entry * 4u);
  if (!frozen && frame - lastUsed > maxAge) {
    rawStore(bindings.hash, entry * 4u, 0u);
    rawStore(bindings.decay, entry * 4u, 0u);
    appendEntry(bindings.killedEntries, entry);
  } else {
    appendEntry(bindings.tileIndex, entry);
  }
}
