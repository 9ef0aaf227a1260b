// The grid's buffers, one 32-bit word per entry each:
// - hash buffer: the entry's cell key, 0 when the entry is free;
// - decay cell buffer: the frame the entry was last used in;
// - packed tile index buffer: word 0 the number of entries listed, then the
//   indices of the entries used this frame (owners append with rawAtomicAdd
//   on word 0); the previous frame's list decides which entries decay;
// - killed entries buffer: the same layout, listing the entries purged.
#ifndef TAVIK_HASH_GRID_GLSL
#define TAVIK_HASH_GRID_GLSL

#define HASH_GRID_PURGE_GROUP_SIZE 64u

// Appends `entry` to a list buffer of the layout above; drops it when full.
void appendEntry(RwRawBuffer list, uint entry) {
  uint slot = rawAtomicAdd(list, 0u, 1u);
  if (tavikRwWordInBounds(list, (slot + 1u) * 4u)) rawStore(list, (slot + 1u) * 4u, entry);
}

// The number of entries a list buffer holds, bounded by its size.
uint listedEntries(RawBuffer list) {
  uint count = rawLoad(list, 0u);
  uint capacity = uint(tavik_rawBuffers[nonuniformEXT(handleIndex(list.handle))].words.length()) - 1u;
  return min(count, capacity);
}

#endif  // TAVIK_HASH_GRID_GLSL
