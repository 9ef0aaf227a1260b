#version 460
// Moves every key (and its payload) of the group's blocks to its place for
// the current digit. Within a block the rank of a key among keys of the same
// digit is the number of such keys before it, so equal digits keep their
// order and the sort is stable from pass to pass.
#include "bindless.glsl"
#include "sort_common.glsl"

struct Bindings {
  RawBuffer constants;
  RawBuffer sumTable;  // global offset of each (bin, thread group)
  RawBuffer keysIn;
  RwRawBuffer keysOut;
  RawBuffer payloadIn;     // invalid handle without payload
  RwRawBuffer payloadOut;  // invalid handle without payload
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 128) in;

// Per digit and thread: how many of the thread's keys have the digit, then
// the exclusive prefix over the threads of the same eighth of the group.
shared uint digitCounts[SORT_BINS][SORT_THREADS];
// Per digit: exclusive prefix of the eight sixteen-thread parts.
shared uint partOffsets[SORT_BINS][8];
shared uint blockTotals[SORT_BINS];
shared uint binOffsets[SORT_BINS];

#if PAYLOAD_WORDS > 0
void movePayload(Bindings bindings, uint from, uint to) {
  for (uint w = 0u; w < uint(PAYLOAD_WORDS); ++w) {
    rawStore(bindings.payloadOut, (to * PAYLOAD_WORDS + w) * 4u, rawLoad(bindings.payloadIn, (from * PAYLOAD_WORDS + w) * 4u));
  }
}
#endif

void main() {
  Bindings bindings = loadBindings();
  SortConstants c = loadSortConstants(bindings.constants);
  uint shift = userData0;
  uint local = gl_LocalInvocationID.x;
  uint group = gl_WorkGroupID.x;
  if (local < SORT_BINS) binOffsets[local] = rawLoad(bindings.sumTable, (local * c.numThreadGroups + group) * 4u);

  uvec2 blocks = groupBlocks(c, group);
  for (uint b = blocks.x; b < blocks.x + blocks.y; ++b) {
    uint first = b * SORT_BLOCK_SIZE + local * SORT_KEYS_PER_THREAD;
    SortKey keys[SORT_KEYS_PER_THREAD];
    uint digits[SORT_KEYS_PER_THREAD];
    for (uint d = 0u; d < SORT_BINS; ++d) digitCounts[d][local] = 0u;
    for (uint e = 0u; e < SORT_KEYS_PER_THREAD; ++e) {
      uint index = first + e;
      digits[e] = SORT_BINS;  // past the end: no digit
      if (index < c.numKeys) {
        keys[e] = loadKey(bindings.keysIn, index);
        digits[e] = keyDigit(keys[e], shift);
        digitCounts[digits[e]][local] += 1u;
      }
    }
    barrier();
    {
      uint d = local >> 3;
      uint part = local & 7u;
      uint running = 0u;
      for (uint t = part * 16u; t < part * 16u + 16u; ++t) {
        uint value = digitCounts[d][t];
        digitCounts[d][t] = running;
        running += value;
      }
      partOffsets[d][part] = running;
    }
    barrier();
    if (local < SORT_BINS) {
      uint running = 0u;
      for (uint part = 0u; part < 8u; ++part) {
        uint value = partOffsets[local][part];
        partOffsets[local][part] = running;
        running += value;
      }
      blockTotals[local] = running;
    }
    barrier();
    for (uint e = 0u; e < SORT_KEYS_PER_THREAD; ++e) {
      uint d = digits[e];
      if (d == SORT_BINS) continue;
      uint rank = digitCounts[d][local] + partOffsets[d][local >> 4];
      for (uint f = 0u; f < e; ++f) rank += digits[f] == d ? 1u : 0u;
      uint to = binOffsets[d] + rank;
      storeKey(bindings.keysOut, to, keys[e]);
#if PAYLOAD_WORDS > 0
      movePayload(bindings, first + e, to);
#endif
    }
    barrier();
    if (local < SORT_BINS) binOffsets[local] += blockTotals[local];
    barrier();
  }
}
