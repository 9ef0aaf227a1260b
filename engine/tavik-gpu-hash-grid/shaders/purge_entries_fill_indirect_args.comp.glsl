#version 460
// One purge thread per entry listed last frame (none without a previous
// list), and an empty killed list.
#include "bindless.glsl"
#include "hash_grid.glsl"

struct Bindings {
  RawBuffer previousTileIndex;  // invalid handle on the first frame
  RwRawBuffer indirectArgs;
  RwRawBuffer killedEntries;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 1) in;
void main() {
  Bindings bindings = loadBindings();
  // A branch of its own: as a selection the list's length was read on the
  // first frame too, through the empty slot.
  uint count = 0u;
  if (handleIsValid(bindings.previousTileIndex.handle)) {
    count = listedEntries(bindings.previousTileIndex);
  }
  rawStore(bindings.indirectArgs, 0u, (count + HASH_GRID_PURGE_GROUP_SIZE - 1u) / HASH_GRID_PURGE_GROUP_SIZE);
  rawStore(bindings.indirectArgs, 4u, 1u);
  rawStore(bindings.indirectArgs, 8u, 1u);
  rawStore(bindings.killedEntries, 0u, 0u);
}
