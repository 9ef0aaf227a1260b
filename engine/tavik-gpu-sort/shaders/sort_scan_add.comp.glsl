#version 460
// Turns reduce group g's span of the sum table into global scatter offsets:
// the exclusive prefix sum within the span plus the span's scanned total.
#include "bindless.glsl"
#include "sort_common.glsl"

struct Bindings {
  RawBuffer constants;
  RwRawBuffer sumTable;
  RawBuffer reduceTable;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 128) in;
shared uint partial[SORT_THREADS];

void main() {
  Bindings bindings = loadBindings();
  SortConstants c = loadSortConstants(bindings.constants);
  uint local = gl_LocalInvocationID.x;
  uint group = gl_WorkGroupID.x;
  uint bin = group / c.numReduceThreadgroupPerBin;
  uint chunk = group % c.numReduceThreadgroupPerBin;
  uint spanStart = chunk * SORT_REDUCE_SPAN;
  uint spanEnd = min(spanStart + SORT_REDUCE_SPAN, c.numThreadGroups);
  // Each thread scans four consecutive entries; the thread totals are scanned once.
  uint first = spanStart + local * SORT_KEYS_PER_THREAD;
  uint values[SORT_KEYS_PER_THREAD];
  uint sum = 0u;
  for (uint e = 0u; e < SORT_KEYS_PER_THREAD; ++e) {
    uint i = first + e;
    values[e] = i < spanEnd ? rawLoad(bindings.sumTable, (bin * c.numThreadGroups + i) * 4u) : 0u;
    sum += values[e];
  }
  partial[local] = sum;
  barrier();
  if (local == 0u) {
    uint running = rawLoad(bindings.reduceTable, group * 4u);
    for (uint t = 0u; t < SORT_THREADS; ++t) {
      uint value = partial[t];
      partial[t] = running;
      running += value;
    }
  }
  barrier();
  uint running = partial[local];
  for (uint e = 0u; e < SORT_KEYS_PER_THREAD; ++e) {
    uint i = first + e;
    if (i < spanEnd) rawStore(bindings.sumTable, (bin * c.numThreadGroups + i) * 4u, running);
    running += values[e];
  }
}
