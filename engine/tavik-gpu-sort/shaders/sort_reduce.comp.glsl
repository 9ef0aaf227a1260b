#version 460
// Reduce group g sums up to 512 consecutive sum-table entries of bin
// g / numReduceThreadgroupPerBin into reduce-table entry g.
#include "bindless.glsl"
#include "sort_common.glsl"

struct Bindings {
  RawBuffer constants;
  RawBuffer sumTable;
  RwRawBuffer reduceTable;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 128) in;
shared uint total;

void main() {
  Bindings bindings = loadBindings();
  SortConstants c = loadSortConstants(bindings.constants);
  uint local = gl_LocalInvocationID.x;
  uint group = gl_WorkGroupID.x;
  uint bin = group / c.numReduceThreadgroupPerBin;
  uint chunk = group % c.numReduceThreadgroupPerBin;
  uint first = chunk * SORT_REDUCE_SPAN;
  uint end = min(first + SORT_REDUCE_SPAN, c.numThreadGroups);
  if (local == 0u) total = 0u;
  barrier();
  uint sum = 0u;
  for (uint i = first + local; i < end; i += SORT_THREADS) sum += rawLoad(bindings.sumTable, (bin * c.numThreadGroups + i) * 4u);
  atomicAdd(total, sum);
  barrier();
  if (local == 0u) rawStore(bindings.reduceTable, group * 4u, total);
}
