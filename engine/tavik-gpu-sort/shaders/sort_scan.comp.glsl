#version 460
// Exclusive prefix sum of the reduce table (at most 32 values) in place.
#include "bindless.glsl"
#include "sort_common.glsl"

struct Bindings {
  RawBuffer constants;
  RwRawBuffer reduceTable;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 128) in;

void main() {
  Bindings bindings = loadBindings();
  SortConstants c = loadSortConstants(bindings.constants);
  if (gl_LocalInvocationID.x != 0u) return;
  uint running = 0u;
  for (uint i = 0u; i < c.numScanValues; ++i) {
    uint value = rawLoad(bindings.reduceTable, i * 4u);
    rawStore(bindings.reduceTable, i * 4u, running);
    running += value;
  }
}
