#version 460
// Empties the slots of the entries the grid purged this frame.
#include "bindless.glsl"
#include "hash_grid.glsl"

struct Bindings {
  uint grid[12];
  RwRawBuffer hash;
  RwRawBuffer decay;
  RwRawBuffer tileIndex;
  RwRawBuffer previousTileIndex;
  RwRawBuffer killedEntries;
  RwRawBuffer radiance;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  uint capacity = uint(tavik_rwRawBuffers[nonuniformEXT(handleIndex(b.killedEntries.handle))].words.length()) - 1u;
  uint i = gl_GlobalInvocationID.x;
  if (i >= min(rawLoad(b.killedEntries, 0u), capacity)) return;
  uint entry = rawLoad(b.killedEntries, (i + 1u) * 4u);
  if (!tavikRwWordInBounds(b.radiance, entry * 16u + 12u)) return;
  for (uint word = 0u; word < 4u; ++word) rawStore(b.radiance, entry * 16u + word * 4u, 0u);
}
